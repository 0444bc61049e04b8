// Files the launcher model looks at.
#pragma once

// Whether path names a regular file that opens for reading (false for null
// and the empty path).
bool lm_file_opens(const char* path);
