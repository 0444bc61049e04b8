// Debug command handlers: GPU display and drawing state, geometry and
// texture corrections, PGXP, the OpenGL back end's rings and switches.
#ifndef BREVIAN_DEBUG_COMMANDS_RENDER_H
#define BREVIAN_DEBUG_COMMANDS_RENDER_H

// Declares the handlers for display, geometry and widescreen commands, all with one signature: a
// request id and the request's JSON text, with nothing returned. A result or an error therefore
// cannot reach the caller as a value; the handlers defined in the sibling sources send it as a
// reply that carries the id. Keep the two parameters alike for a new handler, since the other
// debug command headers declare theirs the same way.
void handle_gpu_state(int id, const char* json);
void handle_geom_correction(int id, const char* json);
void handle_pgxp(int id, const char* json);
// OpenGL back end.
void handle_gl_coh_ring(int id, const char* json);
void handle_gl_present_ring(int id, const char* json);
void handle_frame_perf(int id, const char* json);
void handle_gl_ws_ablate(int id, const char* json);
void handle_gl_interp(int id, const char* json);
void handle_gl_wide_fast(int id, const char* json);
void handle_gl_fbo_peek(int id, const char* json);
void handle_ws_backdrop_stretch(int id, const char* json);
void handle_gl_vram_diff(int id, const char* json);
// Widescreen engine.
void handle_ws_aspect_cone_site(int id, const char* json);
void handle_ws_margin(int id, const char* json);
void handle_ws_hud_mode(int id, const char* json);
void handle_ws_backdrop_ring(int id, const char* json);
void handle_ws_ui_groups(int id, const char* json);
void handle_ws_backdrop_margin(int id, const char* json);
void handle_ws_far_threshold(int id, const char* json);
void handle_ws_dome_probe(int id, const char* json);
void handle_ws_census(int id, const char* json);
void handle_zelk_freshfix(int id, const char* json);
// Host presentation.
void handle_present_ring(int id, const char* json);
void handle_ws_nw(int id, const char* json);
void handle_scanline(int id, const char* json);

#endif
