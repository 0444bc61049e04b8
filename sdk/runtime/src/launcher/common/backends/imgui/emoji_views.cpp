// Colour emoji in the launcher window: the sprite glyphs of the body font
// (a font source of our own, merged into it, answers the sprites' code
// points with their pixels as coloured glyphs), the edit-field callback and
// the country-flag widget.
#include <cstdio>
#include <cstring>

#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher/recomp_emoji.h"
#include "imgui_internal.h"
#include "views_internal.h"
#include "views_pages_extra.h"

namespace lv {
namespace {

// Supplies the launcher's colour emoji through a glyph source that answers sprite code points with
// RGBA pixels. emoji_atlas_reserve sets the sprite pixel size and merges that source into the body
// font; from then on ImGui calls the loader functions, which find their sprite through sprite_of.
// The edit callback and the flag widget rely on this, because both pass their text through
// emoji_display and leave the drawing to the font. The sprites themselves live in the shared list
// behind emoji_sprites(), so nothing here owns pixels.
bool s_logged_emoji_backend = false;

// The index is the distance from kEmojiSpriteBase, so base + 2 picks all[2]. The test against the
// base comes first because the unsigned subtraction would wrap below it. Past the end of the list,
// or when the entry is not ok, the result is null.
const EmojiSprite* sprite_of(ImWchar c) {
    const uint32_t cp = (uint32_t)c;
    if (cp < kEmojiSpriteBase) return nullptr;
    const std::vector<EmojiSprite>& all = emoji_sprites();
    const size_t i = cp - kEmojiSpriteBase;
    return i < all.size() && all[i].ok ? &all[i] : nullptr;
}

// The four init and destroy hooks have nothing to do: the source keeps no state of its own,
// neither per atlas nor per baked size.
bool src_init(ImFontAtlas*, ImFontConfig*) { return true; }
void src_destroy(ImFontAtlas*, ImFontConfig*) {}
// Answering false leaves the code point to the other sources merged into the same font, so
// ordinary text is untouched.
bool src_contains(ImFontAtlas*, ImFontConfig*, ImWchar c) { return sprite_of(c) != nullptr; }
bool baked_init(ImFontAtlas*, ImFontConfig*, ImFontBaked*, void*) { return true; }
void baked_destroy(ImFontAtlas*, ImFontConfig*, ImFontBaked*, void*) {}

// A sprite as a glyph: advance w + 1, centred on the line, in its colours.
bool load_glyph(ImFontAtlas* atlas, ImFontConfig* src, ImFontBaked* baked, void*, ImWchar c, ImFontGlyph* out,
                float* out_advance_x) {
    const EmojiSprite* s = sprite_of(c);
    if (!s || s->w <= 0 || s->h <= 0) return false;
    // Sprites are rendered at the body size; another baked size scales the quad.
    const float scale = emoji_px() > 0 ? baked->Size / (float)emoji_px() : 1.0f;
    // For a sprite 18 wide made at 16 px and a baked size of 32, scale is 2 and the advance is (18
    // + 1) * 2 = 38.
    const float advance = ((float)s->w + 1.0f) * scale;
    // A request for the advance alone ends here, before an atlas rectangle is spent and without
    // touching out.
    if (out_advance_x) {
        *out_advance_x = advance;
        return true;
    }
    // The rectangle takes the sprite's own pixel size. Scaling happens only in the quad below, so
    // the bitmap is copied unscaled.
    const ImFontAtlasRectId id = ImFontAtlasPackAddRect(atlas, s->w, s->h);
    if (id == ImFontAtlasRectId_Invalid) return false;
    ImTextureRect* r = ImFontAtlasPackGetRect(atlas, id);
    out->Codepoint = c;
    out->AdvanceX = advance;
    out->X0 = 0.0f;
    // With scale 1, a baked size of 20 and a sprite 16 high, the quad runs from Y0 = 2 to Y1 = 18.
    out->Y0 = (baked->Size - (float)s->h * scale) * 0.5f;
    out->X1 = (float)s->w * scale;
    out->Y1 = out->Y0 + (float)s->h * scale;
    out->Visible = true;
    // A coloured glyph keeps its own RGB when drawn; without this flag the text colour would tint
    // it.
    out->Colored = true;
    out->PackId = id;
    // The pitch is given in bytes: four per pixel, with no padding between rows.
    ImFontAtlasBakedSetFontGlyphBitmap(atlas, baked, src, out, r, s->rgba.data(), ImTextureFormat_RGBA32, s->w * 4);
    return true;
}

const ImFontLoader* sprite_loader() {
    // Static because the font config stores only a pointer to the loader, which ImGui follows long
    // after this call has returned.
    static ImFontLoader loader;
    loader.Name = "emoji sprites";
    loader.FontSrcInit = src_init;
    loader.FontSrcDestroy = src_destroy;
    loader.FontSrcContainsGlyph = src_contains;
    loader.FontBakedInit = baked_init;
    loader.FontBakedDestroy = baked_destroy;
    loader.FontBakedLoadGlyph = load_glyph;
    return &loader;
}

}  // namespace

// A missing sheet is not fatal: it is reported on stderr and the launcher carries on.
void emoji_load_flag_sheet(void) {
    if (!recomp_emoji_flags_load(asset("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[hkt] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

// The sprite size is rounded to the nearest whole pixel, so 17.6 becomes 18. It is set before the
// source is added, since load_glyph divides by it. With a null body no source is added, but the
// size, the rect ids and the dirty flag are still brought up to date.
void emoji_atlas_reserve(ImFont* body, float body_size) {
    emoji_set_px((int)(body_size + 0.5f));
    for (EmojiSprite& s : emoji_sprites()) s.rect_id = -1;
    if (body) {
        ImFontConfig cfg;
        // Merge mode with DstFont adds the source to the body font instead of creating a separate
        // font.
        cfg.MergeMode = true;
        cfg.DstFont = body;
        cfg.SizePixels = body_size;
        cfg.FontLoader = sprite_loader();
        cfg.FontDataOwnedByAtlas = true;  // no font file behind it
        std::snprintf(cfg.Name, sizeof cfg.Name, "emoji sprites");
        // AddFont copies the config, so a local one is enough.
        ImGui::GetIO().Fonts->AddFont(&cfg);
    }
    emoji_clear_atlas_dirty();
}

void emoji_log_backend_once(void) {
    if (s_logged_emoji_backend) return;
    s_logged_emoji_backend = true;
    std::fprintf(stderr, "[hkt] color emoji backend: %s; flags: %s\n", recomp_emoji_backend_name(),
                 recomp_emoji_flags_available() ? "bundled sheet" : "provider");
}

// Rebuilds the field after an edit by restoring the whole text to its plain form and converting it
// again for display. Starting from the plain form lets characters that were typed separately be
// converted together.
int emoji_input_callback(ImGuiInputTextCallbackData* data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char restored[1024], shown[1024];
    emoji_restore(data->Buf, restored, sizeof restored);
    emoji_display(restored, shown, sizeof shown);
    const int len = (int)std::strlen(shown);
    // Unchanged text returns early, leaving cursor and selection alone. So does a result that
    // would not fit with its terminator: a BufSize of 64 takes at most 63 bytes.
    if (std::strcmp(shown, data->Buf) == 0 || len >= data->BufSize) return 0;
    int cursor = data->CursorPos < 0 ? 0 : (data->CursorPos > data->BufTextLen ? data->BufTextLen : data->CursorPos);
    if (cursor > 1023) cursor = 1023;
    // The conversion can change byte lengths, so the old cursor offset cannot be reused. The text
    // before the cursor goes through the same two steps, and the length of the result is the new
    // offset.
    char prefix[1024];
    std::memcpy(prefix, data->Buf, (size_t)cursor);
    prefix[cursor] = 0;
    char pre_restored[1024], pre_shown[1024];
    emoji_restore(prefix, pre_restored, sizeof pre_restored);
    emoji_display(pre_restored, pre_shown, sizeof pre_shown);
    const int at = (int)std::strlen(pre_shown);
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown);
    // Set after the insertion, which moves the cursor itself; equal start and end leave no
    // selection.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    return 0;
}

// Uses the first two characters of cc in either case. A null or shorter code, or one with anything
// but letters A to Z there, draws nothing and leaves the layout cursor where it was.
void np_draw_country_flag(const LauncherTheme& th, const char* cc) {
    if (!cc || !cc[0] || !cc[1]) return;
    char a = cc[0], b = cc[1];
    if (a >= 'a' && a <= 'z') a = (char)(a - 32);
    if (b >= 'a' && b <= 'z') b = (char)(b - 32);
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    // strcmp is nonzero when the names differ, so the directwrite backend does not count as a
    // source of flags; there the flag must come from the sheet, or the bracketed letters are
    // shown.
    const bool emoji_flags = recomp_emoji_backend_available() && std::strcmp(recomp_emoji_backend_name(), "directwrite");
    if (recomp_emoji_flags_has(a, b) || emoji_flags) {
        char pair[9], shown[32];
        // Builds the last UTF-8 byte of each regional indicator, A to Z mapping to 0xA6 to 0xBF.
        // For "us", U gives 0xA6 + 20 = 0xBA and S gives 0xA6 + 18 = 0xB8.
        const unsigned char ia = (unsigned char)(0xA6 + (a - 'A')), ib = (unsigned char)(0xA6 + (b - 'A'));
        const unsigned char bytes[8] = {0xF0, 0x9F, 0x87, ia, 0xF0, 0x9F, 0x87, ib};
        std::memcpy(pair, bytes, 8);
        pair[8] = 0;
        emoji_display(pair, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) item_tooltip("%c%c", a, b);
    } else {
        ImGui::TextColored(col(th.text_muted), "[%c%c]", a, b);
    }
    // Both forms keep the line open, so the caller's next item lands 6 units to the right.
    ImGui::SameLine(0.0f, 6.0f);
}

}  // namespace lv
