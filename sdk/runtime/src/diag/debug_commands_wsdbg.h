// The widescreen backdrop-stretch debug selection command.
#pragma once

void handle_ws_dbg_stretch(int id, const char* json);
