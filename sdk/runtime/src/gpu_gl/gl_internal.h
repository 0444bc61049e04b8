// Shared state of the OpenGL back end: entry points, GPU objects, the
// coherence bookkeeping between the CPU copy of VRAM and the GPU target,
// drawing state and batches. Main thread only.
#pragma once

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "brevian/gpu/gpu_render.h"

// Functions after OpenGL 1.1, resolved through SDL at context creation.
#define GL_REQUIRED_FUNCS(X)                                                                                  \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                    \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                    \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                  \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                      \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                            \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                    \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                  \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                    \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                      \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                    \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                          \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                        \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                        \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                          \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                          \
    X(PFNGLUNIFORM2IPROC, Uniform2i)                                                                          \
    X(PFNGLUNIFORM4IPROC, Uniform4i)                                                                          \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                                          \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                                          \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                                        \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                          \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                                                  \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                              \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                              \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                                  \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                        \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                        \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                                        \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                                      \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                              \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, BindFragDataLocationIndexed)                                      \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                              \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                              \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                        \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                                    \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                                \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                                              \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                            \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                      \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                            \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                      \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)
// Timer queries: only the performance records use them.
#define GL_OPTIONAL_FUNCS(X)                                                                                  \
    X(PFNGLGENQUERIESPROC, GenQueries)                                                                        \
    X(PFNGLDELETEQUERIESPROC, DeleteQueries)                                                                  \
    X(PFNGLBEGINQUERYPROC, BeginQuery)                                                                        \
    X(PFNGLENDQUERYPROC, EndQuery)                                                                            \
    X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)                                                      \
    X(PFNGLGETQUERYOBJECTIVPROC, GetQueryObjectiv)                                                            \
    X(PFNGLQUERYCOUNTERPROC, QueryCounter)

struct GlFuncs {
#define GL_FUNC_MEMBER(type, name) type name;
    GL_REQUIRED_FUNCS(GL_FUNC_MEMBER)
    GL_OPTIONAL_FUNCS(GL_FUNC_MEMBER)
#undef GL_FUNC_MEMBER
};
extern GlFuncs g;

// An inclusive VRAM rectangle that may be unset.
struct DirtyRect {
    int x0, y0, x1, y1;
    int set;
};
void rect_add(DirtyRect& r, int x0, int y0, int x1, int y1);
// Two triangles over (x0, y0)-(x1, y1) from the blit vertex buffer.
void blit_quad(int x0, int y0, int x1, int y1);
// The high-resolution target made ready for blits from texture src: the blit
// program with src_div and maskset, its vertices, the scissor and the stencil
// test on with stencil bit 0 writable, blending off.
void hr_blit_begin(GLuint src, int src_div, int maskset);
// Binds texture t and gives it w x h texels of the format, nearest filtering
// and clamped edges.
// Clears the whole bound framebuffer: colour 0, stencil 0.
void clear_target();
void tex_define(GLuint t, GLint internal, int w, int h, GLenum format, GLenum type);
inline void rect_clear(DirtyRect& r) { r.set = 0; }
inline bool rect_hits(const DirtyRect& r, int x0, int y0, int x1, int y1) {
    return r.set && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

constexpr int kUpMax = 16;
constexpr int kBatchVerts = 8190;

// ---- context and objects ----
extern void* s_win;
extern void* s_ctx;
extern int s_raster_ok;
extern int s_req_scale;
extern int s_scale;
extern uint16_t* s_vram;
extern uint32_t* s_conv;
extern int s_swap_interval;
extern GLuint s_hr_tex, s_hr_fbo, s_hr_rb, s_raw_tex, s_raw_fbo, s_up_tex, s_scratch_tex, s_scratch_fbo;
extern GLuint s_present_tex, s_interp_tex[3];
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tri_prog, s_tex_prog, s_textri_prog, s_blit_prog, s_pack_prog,
    s_stencil_prog;
extern int s_present_w, s_present_h;

// The scanline and CRT uniforms the present and temporal-blend programs share.
struct ScreenLookUniforms {
    GLint scanline, scan_strength, scan_lines, scan_scale, crt_preset, crt_rect, crt_native, crt_step;
};
// Uniform locations of the drawing programs.
struct GlUniforms {
    GLint geo_shift, geo_xoff, geo_xhalf, geo_xscale, geo_xcenter, geo_blend;
    GLint tri_shift, tri_xoff, tri_xhalf, tri_xscale, tri_xcenter, tri_scale, tri_blend;
    GLint tex_scale;
    GLint tex_shift, tex_xoff, tex_xhalf, tex_xscale, tex_xcenter, tex_vram, tex_semipass, tex_blend, tex_twin,
        tex_maskset;
    GLint blit_shift, blit_src, blit_stp_pass, blit_maskset, blit_src_div, blit_src_off;
    GLint pack_hr, pack_scale;
    GLint stencil_src;
    GLint pr_tex, pr_uv_rect, pr_tex_size, pr_sharp_scale;
    ScreenLookUniforms pr_look;
    GLint bl_prev, bl_curr, bl_uv_rect, bl_alpha, bl_mode;
    ScreenLookUniforms bl_look;
};
// Selects the textured program (tri: the rasteriser's triangle rule; filter:
// bilinear, built on first use and replaced by the nearest one if it does
// not build; depth: the batch's one texel depth 0..2, else any; window: the
// texture window is on; blend: some primitive blends) and points the tex_*
// locations at its uniforms; 0 when none builds.
GLuint use_tex_program(int tri, int filter, int depth, int window, int blend);
// Selects the untextured triangle program for a batch that blends or not
// (s_tri_prog and the u.tri_* locations).
void use_tri_program(int blend);

extern GlUniforms u;

// 1 when the blending programs read the back pixel from the target itself
// (GL_EXT_shader_framebuffer_fetch): blending draws need no snapshot of
// the target and overlapping ones share a draw. 0: the copy path.
extern int s_fb_fetch;

// ---- coherence ----
extern int s_cpu_auth_dual;
extern DirtyRect s_up_rects[kUpMax];
extern int s_up_nrects;
extern int s_gpu_dirty;
extern DirtyRect s_cpu_dirty, s_pack_dirty, s_d24_skip_fb;
extern uint64_t s_present_dirty[32];
extern int s_force_present_remaining;
extern int s_depth24_skip_up;
extern uint64_t s_probe_dirty_marks;

void coh_reset_for_context(void);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload(void);
void pack_flush(void);
void ensure_cpu(void);
void mark_gpu_write(int x0, int y0, int x1, int y1);
void tiles_mark(int x0, int y0, int x1, int y1);
void tiles_clear(int x0, int y0, int x1, int y1);
bool tiles_any(int x0, int y0, int x1, int y1);
void depth24_upload_policy(void);
bool depth24_is_fb_transfer(int x, int y, int w, int h);
void depth24_mark_scanout_band(void);
void invalidate_present_state(void);
// Up to four pieces of a rectangle that wraps at 1024 x 512, as inclusive
// rectangles; returns the count.
int wrap_pieces(int x, int y, int w, int h, DirtyRect out[4]);

// ---- drawing ----
extern int s_mask_set, s_mask_check;
// 1 when draws since the last rebuild left the stencil (the mask bit's
// copy) behind the colour alpha: they write it only while check-mask reads
// it. Turning check-mask on rebuilds it from the alpha.
extern int s_stencil_stale;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
void flush_flat_batch(void);
void flush_tex_batch(void);
void flush_batches(void);
void draw_state_reset(void);
void hr_begin(void);
void hr_end(void);
// The stencil state of a draw: under check-mask, skip pixels whose bit 0 is
// set and set it where write_value; else stencil off (and marked stale).
void mask_stencil(int write_value);
// Semi-transparent draws blend in the shader against the back pixel. On the
// copy path (no framebuffer fetch) it comes from a copy of the target:
// copies the target pixels (x0, y0)-(x1, y1) (inclusive, clipped to the
// w x h target) of fbo into the scratch texture and binds it on unit 1.
// Either way leaves fbo bound with the scissor on.
void dst_snapshot(GLuint fbo, int tw, int th, int x0, int y0, int x1, int y1);
// The blend mode of the draw being issued (-1 none); the native-wide mirror
// snapshots its surface when it is set.
extern int s_dst_mode;
// Sets the program's u_blend (location loc) to semi for a draw covering
// native (x0, y0)-(x1, y1) of the VRAM target and, when it blends, snapshots
// that area within the drawing area; dst_end sets it back to -1.
void dst_begin(int semi, GLuint prog, GLint loc, float x0, float y0, float x1, float y1);
void dst_end(GLuint prog, GLint loc);

// ---- wide surfaces ----
extern int g_wide_w, g_wide_off;
extern GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
extern int s_wide_base[4];
extern GLuint g_wide_cur;
extern int g_wide_cur_base;
// Copies this frame's backdrop-stretch counts into g_bdg_* and starts the next.
void wide_bd_latch_frame();
extern int s_wide_fast;
extern int s_wide_suppress;
extern int s_ws_ablate;
void wide_reset_for_context(void);
void wide_free_all(void);
GLuint wide_fbo_for(int base_x);
int wide_index_of(int base_x);
void wide_blit_center(int index, int base_x);
// Draws the current batch or line again into the current wide surface.
// minx/maxx: the draw's x extent; gate: its backdrop class; untextured: 1 for
// flat batches and lines. draw: issues the draw call with the program bound.
void wide_mirror(float minx, float maxx, int gate, int untextured, GLuint prog, void (*draw)(void* ctx), void* ctx);
int bd_prim_gate(int minx, int maxx, int untextured);
// Fills rows y..y+h of the whole current surface (full-width backgrounds).
void wide_flat_rect_direct(int y, int h, const float col[4], int semi);

// ---- presentation and diagnostics ----
// Select (building on first use) the present program with its sampler
// (0 plain, 1 sharp bilinear, 2 bicubic) and CRT look compiled in, or the
// temporal-blend program, and point u.pr_* / u.bl_* at its uniforms. A
// variant that does not build falls back to the plain one; false only when
// that fails too.
bool use_present_program(int sampler, int crt);
bool use_interp_program(int crt);
extern int s_last_present_path;
void present_reset_for_context(void);
void interp_reset_history(void);
void present_forget_hold(void);
void gl_perf_init(void);
void gl_perf_present_enter(void);
void gl_perf_present_exit(int wide);
void gl_perf_count_prim(int textured);
void gl_perf_count_flush(int reason);
void gl_perf_count_batch(void);
// A timestamp pair around each native-wide mirror draw (further mirrors of
// a frame past the set's room count as overflow).
void gl_perf_mirror_begin(void);
// Per-frame work of the performance samples.
void gl_perf_count_wide_set(void);
void gl_perf_add_flush_ms(double ms);
void gl_perf_add_wide_ms(double ms);
double gl_perf_now_ms(void);
extern uint64_t s_wide_creates;
void gl_perf_mirror_end(void);

// Coherence event kinds, as the gl_coh_ring command prints them.
enum GlCohKind {
    GL_COH_FLUSH = 1,
    GL_COH_FILL = 2,
    GL_COH_COPY_SRC = 3,
    GL_COH_COPY = 4,
    GL_COH_DRAW = 5,
    GL_COH_PACK = 6,
    GL_COH_ENSURE = 7,
    GL_COH_PRESENT = 8,
    GL_COH_UPLOAD = 9,
    GL_COH_PEEK = 10,
    GL_COH_DIFF = 11,
};
void coh_record(int kind, int x0, int y0, int x1, int y1);
void pres_record(int path, int sx, int sy, int sw, int sh, int lx, int ly, int lw, int lh);

// Counters the tests and the benchmark read.
struct GlCounters {
    uint64_t draws;           // draw calls into VRAM-sized targets
    uint64_t flushes[8];      // textured-batch flushes by reason 0..6, 7 = flat-batch flushes
    uint64_t readbacks;       // ensure_cpu read-backs
    uint64_t uploads;         // upload flushes
    uint64_t packs;           // pack passes
    uint64_t swaps;           // buffer swaps
    uint64_t skips;           // skipped presents
    uint64_t dst_copies;      // target snapshots for blending draws
};
extern GlCounters s_counters;

// Host entry points of the coherence and presentation state.
extern "C" {
void gl_renderer_invalidate_present(void);
void gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
int gl_renderer_present_hold_last(void);
int gl_renderer_has_bezel(void);
void gl_swap_with_osd(void);
}

// The OpenGL table ("opengl") and its registration in the GPU core's
// renderer table (run before main).
extern "C" const GpuRenderBackend* gl_backend_get(void);
extern "C" void brevian_gpu_gl_register(void);

// Test switches: make the next context creation fail at one step.
enum GlBreak { GL_BREAK_NONE = 0, GL_BREAK_ENTRY_POINT, GL_BREAK_SHADER, GL_BREAK_FRAMEBUFFER };
extern "C" void gl_renderer_test_break(int what);
// Test switch: the next contexts blend through target snapshots even where
// the driver can read the back pixel.
extern "C" void gl_renderer_test_copy_blend(int on);

// Pure helpers (tested without a context).
struct GlRect {
    int x, y, w, h;
};
GlRect letterbox_rect_aspect(int ww, int wh, int num, int den);
// Height in window pixels of a CPU frame of h lines in a letterbox lh tall.
int cpu_frame_content_h(int h, int lh);
int osd_scale_for(int wh);
