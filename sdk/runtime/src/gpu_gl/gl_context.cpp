// The OpenGL 3.3 core context on the host window: entry points, the seven
// programs, the VRAM render targets at the internal scale, and teardown.
#include <SDL3/SDL.h>
#ifdef __linux__
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "gl_internal.h"
#include "gl_shaders.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/common/psx_common.h"

GlFuncs g;
GlUniforms u;
GlCounters s_counters;

void* s_win;
void* s_ctx;
int s_raster_ok;
// The scale asked for; gl_renderer_init_context copies it to s_scale when it sizes the targets, so
// the two may differ while a context is alive.
int s_req_scale = 1;
int s_scale = 1;
// The CPU copy of VRAM, 1024 words per row and 512 rows.
uint16_t* s_vram;
// Conversion buffer for uploads, large enough for all of VRAM at four bytes a pixel. It is
// allocated at init and freed by shutdown or by a failed init.
uint32_t* s_conv;
int s_swap_interval = 1;
// hr is the scaled colour target with a stencil, raw the native 16-bit mirror, up the native
// staging texture for CPU pixels, and scratch a second colour target of the scaled size without a
// stencil.
GLuint s_hr_tex, s_hr_fbo, s_hr_rb, s_raw_tex, s_raw_fbo, s_up_tex, s_scratch_tex, s_scratch_fbo;
GLuint s_present_tex, s_interp_tex[3];
GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;
GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tri_prog, s_tex_prog, s_textri_prog, s_blit_prog, s_pack_prog, s_stencil_prog;
int s_present_w, s_present_h;

GLuint build_program_ex(const char* vs, const char* fs, int dual_source);

// Whether blending shaders read the back pixel through framebuffer fetch. It is settled at init
// before those programs are compiled, because blend_defines depends on it.
int s_fb_fetch;

// Defines or redefines a texture's storage and leaves it bound. The nearest filter matters beyond
// looks: the default minifying filter expects mipmaps, without which the texture would be
// incomplete. The contents are undefined until written.
void tex_define(GLuint t, GLint internal, int w, int h, GLenum format, GLenum type) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
}

// Clears the whole framebuffer that is bound. glClear obeys the scissor and the stencil mask, so
// both are opened up first and stay that way for the code that follows.
void clear_target() {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

namespace {

int s_break;
int s_no_fb_fetch;

// A core profile offers extension names one at a time through glGetStringi instead of as a single
// string. Needs a current context.
bool has_extension(const char* name) {
    auto get_stringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(SDL_GL_GetProcAddress("glGetStringi"));
    if (!get_stringi) return false;
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; i++) {
        const GLubyte* e = get_stringi(GL_EXTENSIONS, GLuint(i));
        if (e && !std::strcmp(reinterpret_cast<const char*>(e), name)) return true;
    }
    return false;
}

// Fills g from the two function lists. The loop of macros keeps going after a failed lookup, and
// only the required list affects the result; an optional entry may stay null.
bool load_modern_gl() {
    bool ok = true;
#define GL_LOAD_REQ(type, name)                                                                    \
    g.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));                            \
    if (s_break == GL_BREAK_ENTRY_POINT && !std::strcmp(#name, "BlitFramebuffer")) g.name = nullptr; \
    if (!g.name) ok = false;
#define GL_LOAD_OPT(type, name) g.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));
    GL_REQUIRED_FUNCS(GL_LOAD_REQ)
    GL_OPTIONAL_FUNCS(GL_LOAD_OPT)
#undef GL_LOAD_REQ
#undef GL_LOAD_OPT
    return ok;
}

// Whether a shader compiled or a program linked (its status), the driver's
// log printed when not.
template <class GetIv, class GetLog>
bool built_ok(GLuint obj, GLenum status, GetIv get_iv, GetLog get_log, const char* failed) {
    // A template because shaders and programs have separate query functions of the same shape. The
    // log is cut to 1023 characters.
    GLint ok = 0;
    get_iv(obj, status, &ok);
    if (ok) return true;
    char log[1024] = {0};
    get_log(obj, sizeof log, nullptr, log);
    std::printf(PSX_LOG_HOST "GL %s: %s\n", failed, log);
    return false;
}

// Returns 0 after printing the log when compilation fails, with the shader object already deleted,
// so the caller has nothing to clean up for it.
GLuint compile(GLenum kind, const char* src) {
    GLuint sh = g.CreateShader(kind);
    g.ShaderSource(sh, 1, &src, nullptr);
    g.CompileShader(sh);
    if (!built_ok(sh, GL_COMPILE_STATUS, g.GetShaderiv, g.GetShaderInfoLog, "shader compile failed")) {
        g.DeleteShader(sh);
        return 0;
    }
    return sh;
}

GLuint make_tex(GLint internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    tex_define(t, internal, w, h, format, type);
    return t;
}

// An rb of 0 means colour only. With GL_BREAK_FRAMEBUFFER set, texture 0 is attached, which leaves
// the framebuffer incomplete and exercises the failure path.
bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
    g.GenFramebuffers(1, fbo);
    g.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           s_break == GL_BREAK_FRAMEBUFFER ? 0 : tex, 0);
    if (rb) g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    const GLenum st = g.CheckFramebufferStatus(GL_FRAMEBUFFER);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::printf(PSX_LOG_HOST "GL FBO incomplete (0x%X)\n", unsigned(st));
        return false;
    }
    return true;
}

// Stores the layout in the bound vertex array together with the bound GL_ARRAY_BUFFER, so both
// must be bound beforehand. Stride and offset are in bytes.
void attrib(GLuint index, int comps, int stride, int offset) {
    g.VertexAttribPointer(index, comps, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(intptr_t(offset)));
    g.EnableVertexAttribArray(index);
}

void make_vertex_arrays() {
    g.GenVertexArrays(1, &s_geo_vao);
    g.BindVertexArray(s_geo_vao);
    g.GenBuffers(1, &s_geo_vbo);
    g.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    // A 24-byte vertex: two floats at 0, then four at 8, ending at 8 + 16 = 24. The code that
    // fills the buffer must use the same layout.
    attrib(0, 2, 24, 0);
    attrib(1, 4, 24, 8);
    g.GenVertexArrays(1, &s_tex_vao);
    g.BindVertexArray(s_tex_vao);
    g.GenBuffers(1, &s_tex_vbo);
    g.BindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    // Pairs of component count and byte offset, packed without gaps: four floats at 16 end at 32,
    // where the next pair starts. The last one is a single float at 76, which ends at the 80-byte
    // stride.
    const int layout[10][2] = {{2, 0}, {2, 8}, {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52}, {4, 56}, {1, 72}, {1, 76}};
    for (int i = 0; i < 10; i++) attrib(GLuint(i), layout[i][0], 80, layout[i][1]);
    g.GenVertexArrays(1, &s_blit_vao);
    g.BindVertexArray(s_blit_vao);
    g.GenBuffers(1, &s_blit_vbo);
    g.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    attrib(0, 2, 8, 0);
    // Left without attributes for draws such as pack_flush, which supply no vertex buffer.
    g.GenVertexArrays(1, &s_empty_vao);
    g.BindVertexArray(0);
    g.BindBuffer(GL_ARRAY_BUFFER, 0);
}

namespace {
// The textured programs: [triangle rule][bilinear filter][texel depth, 3 for
// any][texture window][blending], each built when a batch first asks for
// it. A software rasteriser runs both sides of every branch, so a batch of
// one depth, one window state or no blending draws with a program that
// carries nothing else. The u.tex_* fields point at the uniforms of the one
// selected last.
constexpr int kTexUniforms = 11;
// Runs parallel to s_tex_names and to TexVariant::locs. tex_variant_ready also addresses locs by
// literal index, so a reordering has to be made in all three places.
GLint* const s_tex_fields[kTexUniforms] = {&u.tex_shift,   &u.tex_xoff,     &u.tex_xhalf,    &u.tex_xscale,
                                           &u.tex_xcenter, &u.tex_vram,     &u.tex_semipass, &u.tex_blend,
                                           &u.tex_twin,    &u.tex_maskset,  &u.tex_scale};
const char* const s_tex_names[kTexUniforms] = {"u_shift",   "u_xoff", "u_xhalf",    "u_xscale",
                                               "u_xcenter", "u_vram", "u_semipass", "u_blend",
                                               "u_twin",    "u_maskset", "u_scale"};
// A prog of 0 with failed clear means not tried yet; failed stops a broken variant from being
// compiled again at every batch.
struct TexVariant {
    GLuint prog;
    int failed;
    GLint locs[kTexUniforms];
};
// 2 x 2 x 4 x 2 x 2 = 64 slots, filled on demand.
TexVariant s_tex_var[2][2][4][2][2];
}  // namespace
}  // namespace

namespace {

// The untextured triangle programs: [blending], the one without compiled
// for batches that do not blend (no back-pixel read). u.tri_* and s_tri_prog
// are the ones selected last.
constexpr int kTriUniforms = 7;
// Same order as s_tri_names and the literal indices in lookup_uniforms.
GLint* const s_tri_fields[kTriUniforms] = {&u.tri_shift,   &u.tri_xoff,  &u.tri_xhalf, &u.tri_xscale,
                                           &u.tri_xcenter, &u.tri_scale, &u.tri_blend};
const char* const s_tri_names[kTriUniforms] = {"u_shift", "u_xoff", "u_xhalf", "u_xscale", "u_xcenter", "u_scale",
                                               "u_blend"};
GLuint s_tri_var[2];
GLint s_tri_locs[2][kTriUniforms];

}  // namespace

// Publishes the chosen program and its uniform locations without making it current; the caller
// binds s_tri_prog. If the variant without blending did not build, the blending one takes its
// place.
void use_tri_program(int blend) {
    const int v = blend || !s_tri_var[0] ? 1 : 0;
    s_tri_prog = s_tri_var[v];
    for (int i = 0; i < kTriUniforms; i++) *s_tri_fields[i] = s_tri_locs[v][i];
}

namespace {

// Fetches locations and sets the starting uniform values. Runs after the programs are linked and
// s_scale is fixed. Values stay with their program, so each is made current before its uniforms
// are set.
void lookup_uniforms() {
    auto L = [](GLuint p, const char* n) { return g.GetUniformLocation(p, n); };
    u.geo_shift = L(s_geo_prog, "u_shift");
    u.geo_xoff = L(s_geo_prog, "u_xoff");
    u.geo_xhalf = L(s_geo_prog, "u_xhalf");
    u.geo_xscale = L(s_geo_prog, "u_xscale");
    u.geo_xcenter = L(s_geo_prog, "u_xcenter");
    u.geo_blend = L(s_geo_prog, "u_blend");
    u.blit_shift = L(s_blit_prog, "u_shift");
    u.blit_src = L(s_blit_prog, "u_src");
    u.blit_stp_pass = L(s_blit_prog, "u_stp_pass");
    u.blit_maskset = L(s_blit_prog, "u_maskset");
    u.blit_src_div = L(s_blit_prog, "u_src_div");
    u.blit_src_off = L(s_blit_prog, "u_src_off");
    u.pack_hr = L(s_pack_prog, "u_hr");
    u.pack_scale = L(s_pack_prog, "u_scale");
    u.stencil_src = L(s_stencil_prog, "u_src");
    // Half a scaled pixel in native units, less 1/64. At scale 1 this is 0.5 - 0.015625 =
    // 0.484375, at scale 4 it is 0.125 - 0.015625 = 0.109375.
    const float shift = 0.5f / float(s_scale) - 0.015625f;
    g.UseProgram(s_geo_prog);
    g.Uniform1f(u.geo_xscale, 1.0f);
    g.Uniform1f(u.geo_xcenter, 0.0f);
    g.Uniform1f(u.geo_xoff, 0.0f);
    g.Uniform1f(u.geo_xhalf, 512.0f);
    g.Uniform1f(u.geo_shift, shift);
    g.Uniform1i(u.geo_blend, -1);
    // u_dst samples from texture unit 1, leaving unit 0 for the source texture.
    g.Uniform1i(g.GetUniformLocation(s_geo_prog, "u_dst"), 1);
    for (int blend = 0; blend < 2; blend++) {
        const GLuint p = s_tri_var[blend];
        GLint* l = s_tri_locs[blend];
        // The variant without blending is optional at init, so its slot may be 0 here.
        if (!p) continue;
        for (int i = 0; i < kTriUniforms; i++) l[i] = L(p, s_tri_names[i]);
        g.UseProgram(p);
        g.Uniform1f(l[3], 1.0f);   // u_xscale
        g.Uniform1f(l[4], 0.0f);   // u_xcenter
        g.Uniform1f(l[1], 0.0f);   // u_xoff
        g.Uniform1f(l[2], 512.0f); // u_xhalf
        g.Uniform1f(l[0], shift);
        g.Uniform1f(l[5], float(s_scale));
        g.Uniform1i(l[6], -1);     // u_blend
        g.Uniform1i(L(p, "u_dst"), 1);
    }
    // Leaves u.tri_* and s_tri_prog on the blending variant, the one init insists on.
    use_tri_program(1);
    g.UseProgram(s_blit_prog);
    g.Uniform1f(u.blit_shift, shift);
    g.Uniform1i(u.blit_src, 0);
    g.UseProgram(0);
}

// The present and temporal-blend programs come in variants with their
// sampler and CRT look compiled in; each variant's uniform locations are
// pointed at by the u.pr_* / u.bl_* fields while it draws.
constexpr int kPresentUniforms = 12, kInterpUniforms = 13;
// locs is sized for the temporal-blend programs, which have 13 uniforms; the present programs use
// the first 12.
struct ProgramVariant {
    GLuint prog;
    int failed;
    GLint locs[kInterpUniforms];
};
// Present variants are indexed by sampler 0 to 2 and CRT off or on; the temporal-blend ones by CRT
// alone.
ProgramVariant s_present_var[3][2], s_interp_var[2];
// Entry i here, in s_pr_names and in a variant's locs all refer to the same uniform, so the lists
// change together.
GLint* const s_pr_fields[kPresentUniforms] = {
    &u.pr_tex,           &u.pr_uv_rect,      &u.pr_tex_size,          &u.pr_sharp_scale,
    &u.pr_look.scanline, &u.pr_look.scan_strength, &u.pr_look.scan_lines, &u.pr_look.scan_scale,
    &u.pr_look.crt_preset, &u.pr_look.crt_rect, &u.pr_look.crt_native, &u.pr_look.crt_step};
const char* const s_pr_names[kPresentUniforms] = {
    "u_tex",           "u_uv_rect",           "u_tex_size",     "u_sharp_scale",     "u_scanline",     "u_scanline_strength",
    "u_scanline_lines", "u_scanline_scale",   "u_crt_preset",   "u_crt_rect",        "u_crt_native_size", "u_crt_uv_step"};
// Tied by position to s_bl_names in the same way.
GLint* const s_bl_fields[kInterpUniforms] = {
    &u.bl_prev,           &u.bl_curr,          &u.bl_uv_rect,        &u.bl_alpha,
    &u.bl_mode,           &u.bl_look.scanline, &u.bl_look.scan_strength, &u.bl_look.scan_lines,
    &u.bl_look.scan_scale, &u.bl_look.crt_preset, &u.bl_look.crt_rect, &u.bl_look.crt_native,
    &u.bl_look.crt_step};
const char* const s_bl_names[kInterpUniforms] = {
    "u_prev",           "u_curr",           "u_uv_rect",    "u_alpha",          "u_blend_mode",
    "u_scanline",       "u_scanline_strength", "u_scanline_lines", "u_scanline_scale", "u_crt_preset",
    "u_crt_rect",       "u_crt_native_size", "u_crt_uv_step"};

// src with the lines defines inserted after its #version line.
std::string with_defines(const char* src, const std::string& defines) {
    std::string out = src;
    // GLSL wants #version ahead of everything but comments and white space, so the lines go in
    // after the first newline. The source must therefore have #version on its first line.
    out.insert(out.find('\n') + 1, defines);
    return out;
}

// Builds the variant (once; a failed build is not retried) and selects it.
bool variant_use(ProgramVariant& v, const char* fs, const std::string& defines, GLint* const* fields,
                 const char* const* names, int n) {
    // Builds on first use only. The locations are read once here and afterwards copied from the
    // variant.
    if (!v.prog && !v.failed) {
        v.prog = build_program_ex(kShaderFullscreenVert, with_defines(fs, defines).c_str(), 0);
        if (!v.prog) {
            v.failed = 1;
            std::printf(PSX_LOG_HOST "GL present variant (%s) failed to build; using the plain one\n",
                        defines.c_str());
            std::fflush(stdout);
        }
        for (int i = 0; v.prog && i < n; i++) v.locs[i] = g.GetUniformLocation(v.prog, names[i]);
    }
    if (!v.prog) return false;
    // The shared u fields now point at this program's uniforms, so code that sets them need not
    // know which variant was chosen. A failed variant returns earlier and leaves the previous
    // selection intact.
    for (int i = 0; i < n; i++) *fields[i] = v.locs[i];
    g.UseProgram(v.prog);
    return true;
}

// For sampler 2 with CRT on this gives two lines, PRESENT_SAMPLER 2 and PRESENT_CRT 1. Each ends
// in a newline so that the shader text after it starts on its own line.
std::string present_defines(int sampler, int crt) {
    return "#define PRESENT_SAMPLER " + std::to_string(sampler) + "\n#define PRESENT_CRT " + std::to_string(crt) + "\n";
}

// Lets the driver's worker threads finish with the context's objects first:
// Mesa's llvmpipe can otherwise still write into memory the destruction has
// freed.
void destroy_context() {
    // The wait has to happen while the context is still current; after that it is detached from
    // the window and destroyed.
    glFinish();
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(s_win), nullptr);
    SDL_GL_DestroyContext(static_cast<SDL_GLContext>(s_ctx));
    s_ctx = nullptr;
}

// Common exit for init failures once s_ctx is set. It returns 0 so that init can return its result
// directly, and the renderer is left with no context and s_raster_ok clear.
int pipeline_failed() {
    std::printf(PSX_LOG_HOST "GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::fflush(stdout);
    destroy_context();
    s_raster_ok = 0;
    // The conversion buffer is ours to free; GL objects went with the context.
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

}  // namespace

// Compiles and links a program, with gs null for no geometry stage. Returns 0 on failure, after
// the compiler or linker log has been printed.
GLuint build_program_gs(const char* vs, const char* gs, const char* fs, int dual_source) {
    GLuint v = compile(GL_VERTEX_SHADER, vs);
    GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    GLuint gm = gs ? compile(GL_GEOMETRY_SHADER, gs) : 0;
    // Some stages may have compiled while another failed, so the ones that exist are deleted. A
    // geometry failure counts only when one was asked for.
    if (!v || !f || (gs && !gm)) {
        if (v) g.DeleteShader(v);
        if (f) g.DeleteShader(f);
        if (gm) g.DeleteShader(gm);
        return 0;
    }
    GLuint p = g.CreateProgram();
    g.AttachShader(p, v);
    if (gm) g.AttachShader(p, gm);
    g.AttachShader(p, f);
    if (dual_source) {
        // Output locations take effect at link time, so they have to be bound before it. Both
        // outputs share colour number 0, as index 0 and index 1, which is what dual-source
        // blending expects.
        g.BindFragDataLocationIndexed(p, 0, 0, "frag");
        g.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    g.LinkProgram(p);
    // An attached shader is only marked for deletion and goes away with the program, so the
    // objects need no tracking after the link.
    g.DeleteShader(v);
    g.DeleteShader(f);
    if (gm) g.DeleteShader(gm);
    if (!built_ok(p, GL_LINK_STATUS, g.GetProgramiv, g.GetProgramInfoLog, "program link failed")) return 0;
    return p;
}

GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
    return build_program_gs(vs, nullptr, fs, dual_source);
}

// Takes effect on the steps of a later init, so it is set before gl_renderer_init_context.
extern "C" void gl_renderer_test_break(int what) { s_break = what; }

// Read once during init to decide s_fb_fetch; a change afterwards waits for the next context.
extern "C" void gl_renderer_test_copy_blend(int on) { s_no_fb_fetch = on ? 1 : 0; }

// Selects a present program, treating an unknown sampler as 0. If the wanted variant fails, the
// plain one is used, so false means that even the plain one could not be built.
bool use_present_program(int sampler, int crt) {
    sampler = sampler == 1 || sampler == 2 ? sampler : 0;
    crt = crt ? 1 : 0;
    if (variant_use(s_present_var[sampler][crt], kShaderPresentFrag, present_defines(sampler, crt), s_pr_fields,
                    s_pr_names, kPresentUniforms))
        return true;
    return variant_use(s_present_var[0][0], kShaderPresentFrag, present_defines(0, 0), s_pr_fields, s_pr_names,
                       kPresentUniforms);
}

namespace {

// The lines that turn on reading the back pixel in the blending programs
// (none on the copy path).
std::string blend_defines() {
    // The extension line must come before any real shader code, which with_defines ensures by
    // inserting right after #version.
    return s_fb_fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n#define FB_FETCH 1\n" : "";
}

// Builds a variant on first request and reports whether it can be used. A fresh build leaves that
// program current; a cached one changes no GL state.
bool tex_variant_ready(int tri, int filter, int depth, int window, int blend) {
    TexVariant& v = s_tex_var[tri][filter][depth][window][blend];
    if (v.prog || v.failed) return v.prog != 0;
    std::string defines = blend ? blend_defines() : "#define NO_BLEND 1\n";
    if (tri) defines += "#define TRI_RULE 1\n";
    if (filter) defines += "#define TEX_FILTER 1\n";
    if (depth < 3) defines += "#define TEX_DEPTH " + std::to_string(depth) + "\n";
    defines += "#define TEX_WINDOW " + std::to_string(window) + "\n";
    // The broken shader for GL_BREAK_SHADER replaces only the unfiltered, any-depth blending
    // program without the triangle rule. Init requires that one, so init then fails as a whole.
    const bool base = !filter && depth == 3 && blend;
    const char* fs = !tri && base && s_break == GL_BREAK_SHADER ? "#version 330\nvoid main() { broken }\n"
                                                                : kShaderTexturedFrag;
    const std::string src = with_defines(fs, defines);
    v.prog = tri ? build_program_gs(kShaderTexturedVert, kShaderTextriGeom, src.c_str(), 0)
                 : build_program_ex(kShaderTexturedVert, src.c_str(), 0);
    // The message is limited to the filtered any-depth blending program, because that is the one
    // whose failure makes use_tex_program switch filtering off.
    if (!v.prog) {
        v.failed = 1;
        if (filter && depth == 3 && blend) {
            std::printf(PSX_LOG_HOST "GL filtered texture program failed to build; drawing unfiltered\n");
            std::fflush(stdout);
        }
        return false;
    }
    for (int i = 0; i < kTexUniforms; i++) v.locs[i] = g.GetUniformLocation(v.prog, s_tex_names[i]);
    g.UseProgram(v.prog);
    const float shift = 0.5f / float(s_scale) - 0.015625f;
    // The indices follow s_tex_names. These are starting values; the scale and shift are fixed for
    // the life of the context.
    g.Uniform1f(v.locs[3], 1.0f);   // u_xscale
    g.Uniform1f(v.locs[4], 0.0f);   // u_xcenter
    g.Uniform1f(v.locs[1], 0.0f);   // u_xoff
    g.Uniform1f(v.locs[2], 512.0f); // u_xhalf
    g.Uniform1f(v.locs[0], shift);
    g.Uniform1f(v.locs[10], float(s_scale));
    g.Uniform1i(v.locs[5], 0);      // u_vram on unit 0
    g.Uniform1i(v.locs[7], -1);     // u_blend
    g.Uniform1i(g.GetUniformLocation(v.prog, "u_dst"), 1);
    return true;
}

}  // namespace

// Picks, publishes and binds the program for a batch. Any depth outside 0 to 2 becomes 3, the
// variant that handles every depth. Returns 0 when neither the specialised nor the general program
// is available.
GLuint use_tex_program(int tri, int filter, int depth, int window, int blend) {
    tri = tri ? 1 : 0;
    window = window ? 1 : 0;
    blend = blend ? 1 : 0;
    if (depth < 0 || depth > 2) depth = 3;
    // Filtering is kept only if the general filtered program builds. That also guarantees the
    // fallback below: with filter on, depth 1 and no blending, a failed special variant gives way
    // to depth 3 with blending, already known to work.
    filter = filter && tex_variant_ready(tri, 1, 3, window, 1) ? 1 : 0;
    // The specialised program, else the one for any depth with blending.
    if (!tex_variant_ready(tri, filter, depth, window, blend)) {
        depth = 3;
        blend = 1;
        if (!tex_variant_ready(tri, filter, depth, window, blend)) return 0;
    }
    const TexVariant& v = s_tex_var[tri][filter][depth][window][blend];
    for (int i = 0; i < kTexUniforms; i++) *s_tex_fields[i] = v.locs[i];
    g.UseProgram(v.prog);
    return v.prog;
}

// Like use_present_program, but with CRT as the only choice and sampler fixed at 0.
bool use_interp_program(int crt) {
    crt = crt ? 1 : 0;
    if (variant_use(s_interp_var[crt], kShaderBlendFrag, present_defines(0, crt), s_bl_fields, s_bl_names,
                    kInterpUniforms))
        return true;
    return variant_use(s_interp_var[0], kShaderBlendFrag, present_defines(0, 0), s_bl_fields, s_bl_names,
                       kInterpUniforms);
}

// Without a context the value is only stored, and init applies it later. A negative interval asks
// for adaptive sync, which a driver may refuse; ordinary sync at 1 then takes its place and is
// what gl_renderer_swap_interval reports.
extern "C" void gl_renderer_set_swap_interval(int interval) {
    s_swap_interval = interval;
    if (!s_ctx) return;
    if (!SDL_GL_SetSwapInterval(interval) && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
}

extern "C" int gl_renderer_swap_interval(void) { return s_swap_interval; }

// Creates the context and the whole pipeline on an SDL window. Returns 1 when ready and 0 on
// failure, with the context destroyed again so that the caller can use another renderer.
extern "C" int gl_renderer_init_context(void* window) {
    s_win = window;
    s_present_w = s_present_h = 0;
    // SDL reads these attributes when the context is created, so they must be set before it.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext ctx = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    if (!ctx) {
        std::printf(PSX_LOG_HOST "GL context creation failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        return 0;
    }
    if (!SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), ctx)) {
        std::printf(PSX_LOG_HOST "MakeCurrent failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        // s_ctx is not set yet, so the context is destroyed here directly and not through
        // pipeline_failed.
        SDL_GL_DestroyContext(ctx);
        return 0;
    }
    s_ctx = ctx;
    // Applies an interval that may have been chosen before any context existed.
    gl_renderer_set_swap_interval(s_swap_interval);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* ver = glGetString(GL_VERSION);
    std::printf(PSX_LOG_HOST "OpenGL context created (%s)\n", ver ? reinterpret_cast<const char*>(ver) : "?");
    gr_keep_heap_for_cpu_driver(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // Everything below calls through g, so a required entry point that could not be found ends
    // init here.
    if (!load_modern_gl()) return pipeline_failed();

    s_present_tex = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // The plain variants now; the others when a filter or CRT look first asks.
    for (auto& row : s_present_var)
        for (auto& v : row) v = ProgramVariant{};
    // Program names from an earlier context mean nothing in this one. Resetting the slots also
    // lets variants that failed before be tried again.
    for (auto& v : s_interp_var) v = ProgramVariant{};
    s_present_prog = use_present_program(0, 0) ? s_present_var[0][0].prog : 0;
    s_interp_prog = use_interp_program(0) ? s_interp_var[0].prog : 0;
    g.UseProgram(0);
    if (!s_present_prog || !s_interp_prog) return pipeline_failed();
    for (GLuint& t : s_interp_tex) t = make_tex(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);

    // Fixed from here on: the target sizes, the shift and the scale uniforms all derive from it.
    s_scale = s_req_scale;
    const int S = s_scale;
    // Must precede the first blending program, since blend_defines reads the result.
    s_fb_fetch = !s_no_fb_fetch && has_extension("GL_EXT_shader_framebuffer_fetch");
    s_geo_prog = build_program_ex(kShaderGeometryVert, with_defines(kShaderFlatFrag, blend_defines()).c_str(), 0);
    s_tri_var[1] = build_program_gs(kShaderGeometryVert, kShaderTriGeom,
                                    with_defines(kShaderTriFrag, blend_defines()).c_str(), 0);
    // A failure here is tolerated, as use_tri_program can use s_tri_var[1] for batches without
    // blending; the check below looks at that one.
    s_tri_var[0] = build_program_gs(kShaderGeometryVert, kShaderTriGeom,
                                    with_defines(kShaderTriFrag, "#define NO_BLEND 1\n").c_str(), 0);
    s_tri_prog = s_tri_var[1];
    // The texture variants also belong to the old context and are cleared before the two basic
    // ones are built.
    std::memset(s_tex_var, 0, sizeof s_tex_var);
    s_tex_prog = tex_variant_ready(0, 0, 3, 0, 1) ? s_tex_var[0][0][3][0][1].prog : 0;
    s_textri_prog = tex_variant_ready(1, 0, 3, 0, 1) ? s_tex_var[1][0][3][0][1].prog : 0;
    s_blit_prog = build_program_ex(kShaderBlitVert, kShaderBlitFrag, 0);
    s_pack_prog = build_program_ex(kShaderBareVert, kShaderPackFrag, 0);
    s_stencil_prog = build_program_ex(kShaderBareVert, kShaderStencilFrag, 0);
    if (!s_geo_prog || !s_tri_prog || !s_tex_prog || !s_textri_prog || !s_blit_prog || !s_pack_prog || !s_stencil_prog) return pipeline_failed();

    // 1024 x 512 pixels at four bytes, 2097152 bytes, enough for one upload of all VRAM.
    s_conv = static_cast<uint32_t*>(std::malloc(1024 * 512 * 4));
    if (!s_conv) return pipeline_failed();
    s_hr_tex = make_tex(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    s_scratch_tex = make_tex(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    s_up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint32_t zero32 = 0;
    const uint16_t zero16 = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero32);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero16);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    g.GenRenderbuffers(1, &s_hr_rb);
    g.BindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    // Same size as the colour target, as flushes use one scissor rectangle for both. The stencil
    // is the part in use; depth testing was turned off above.
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    g.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb) || !make_fbo(&s_raw_fbo, s_raw_tex, 0) ||
        !make_fbo(&s_scratch_fbo, s_scratch_tex, 0))
        return pipeline_failed();

    lookup_uniforms();
    make_vertex_arrays();

    // A texture defined without data has undefined contents, so the scaled target and its stencil
    // are cleared before anything is drawn over them.
    g.BindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    clear_target();
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Queues all of VRAM but uploads nothing yet; the first flush after s_raster_ok is set carries
    // it over.
    coh_reset_for_context();
    draw_state_reset();
    wide_reset_for_context();
    present_reset_for_context();
    s_counters = GlCounters{};
    // Set only once all objects exist, because flush_cpu_upload, pack_flush and ensure_cpu do
    // nothing while it is 0.
    s_raster_ok = 1;
    gl_perf_init();
    if (s_cpu_auth_dual)
        std::printf(PSX_LOG_HOST "GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO "
                                 "readback)\n",
                    S);
    else
        std::printf(PSX_LOG_HOST "GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                                 "copy/upload)\n",
                    S);
    std::fflush(stdout);
    return 1;
}

extern "C" void gl_renderer_shutdown(void) {
    if (s_ctx) {
        // Drawing that exists only on the GPU is saved into the CPU array while the context can
        // still be read; afterwards it would be gone.
        ensure_cpu();
        destroy_context();
    }
    // Also reached when no context was ever made or init failed; s_conv is then null, which free
    // accepts.
    std::free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    s_present_w = s_present_h = 0;
    s_depth24_skip_up = 0;
    rect_clear(s_d24_skip_fb);
    present_forget_hold();
    wide_reset_for_context();
}

// The same formula as in lookup_uniforms and tex_variant_ready; the three must agree, or code
// using this value would be offset from what the shaders draw.
extern "C" float gl_renderer_u_shift(void) { return 0.5f / float(s_scale) - 0.015625f; }
