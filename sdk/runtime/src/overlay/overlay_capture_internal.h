// What the capture's recorder and its store share inside the library.
#pragma once

// Forgets the capture path, the sequences and the history (tests).
void overlay_capture_store_reset_for_tests();
