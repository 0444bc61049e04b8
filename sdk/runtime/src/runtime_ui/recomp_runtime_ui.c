/* The in-game settings menu: navigation, value changes and the software
 * renderer that draws the menu into a 32-bit ARGB frame. */
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brevian/launcher_theme/launcher_theme.h"
#include "recomp_runtime_ui_internal.h"

/* Runs the menu as a small state machine and draws it. Input moves between a list of sections and
   the rows of one section; changes go through the host's callbacks, so the setting values live in
   the host and are fetched again when needed. The state is the open flag, whether a section is
   entered, and the section and row cursors, which both the input code and the layout read. Drawing
   computes a layout from that state, dims the frame and paints the panel in one pass, then puts
   text and rectangles on top. Status messages age by one with each drawn frame. */
static const char kDefaultSection[] = "Settings";

/* ------------------------------------------------------------------ core */

const char* recomp_runtime_ui_item_section(const RecompRuntimeUiItem* item) {
    return (item->section && item->section[0]) ? item->section : kDefaultSection;
}

/* Callers update the open flag before calling this when they open or close the menu, so a callback
   that queries the menu sees the new state. */
static void notify_visible(RecompRuntimeUi* ui, int visible) {
    if (ui->config.callbacks.visibility_changed)
        ui->config.callbacks.visibility_changed(ui->config.callbacks.context, visible);
}

/* Copies the config struct but not the items or strings it points to, so those must outlive the
   menu. On failure the caller keeps everything it passed in. */
RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiConfig* config) {
    if (!config || !config->items || config->item_count == 0) return NULL;
    RecompRuntimeUi* ui = (RecompRuntimeUi*)calloc(1, sizeof *ui);
    if (!ui) return NULL;
    ui->config = *config;
    /* Sized for the worst case, in which each item has a section of its own. */
    ui->sections = (const char**)calloc(config->item_count, sizeof *ui->sections);
    if (!ui->sections) {
        free(ui);
        return NULL;
    }
    /* Collects the distinct section names in order of first appearance. Items of one section need
       not be adjacent: Display, Audio, Display gives two sections. */
    for (size_t i = 0; i < config->item_count; ++i) {
        const char* s = recomp_runtime_ui_item_section(&config->items[i]);
        size_t k = 0;
        while (k < ui->section_count && strcmp(ui->sections[k], s) != 0) ++k;
        if (k == ui->section_count) ui->sections[ui->section_count++] = s;
    }
    return ui;
}

/* The host is told that an open menu is going away before anything is freed, so the callback still
   finds a complete object. The owned arrays are NULL unless the standard builder set them. */
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui) {
    if (!ui) return;
    if (ui->open) notify_visible(ui, 0);
    free(ui->sections);
    free(ui->owned_items);
    free(ui->owned_view_choices);
    free(ui->owned_view_values);
    free(ui);
}

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

/* On a menu that is already open this only goes back to the section list, without a second
   notification. The section cursor keeps its place. */
void recomp_runtime_ui_open(RecompRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->row_index = 0;
    if (!ui->open) {
        ui->open = 1;
        notify_visible(ui, 1);
    }
}

/* Ends a text edit even if the menu is already closed; the host is notified only on a real change
   from open to closed. */
void recomp_runtime_ui_close(RecompRuntimeUi* ui) {
    if (!ui) return;
    ui->editing_text = 0;
    if (ui->open) {
        ui->open = 0;
        ui->in_section = 0;
        notify_visible(ui, 0);
    }
}

int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui) {
    return ui && ui->open && ui->editing_text ? 1 : 0;
}

/* Without an is_enabled callback, every item counts as enabled. */
int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item) {
    if (!ui || !ui->config.callbacks.is_enabled) return 1;
    return ui->config.callbacks.is_enabled(ui->config.callbacks.context, item) ? 1 : 0;
}

size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count || !ui->config.items) return 0;
    const char* s = ui->sections[section];
    size_t n = 0;
    for (size_t i = 0; i < ui->config.item_count; ++i)
        if (strcmp(recomp_runtime_ui_item_section(&ui->config.items[i]), s) == 0) ++n;
    return n;
}

/* Finds the row-th item of the section by scanning the whole list and counting down matches. The
   order must match the counting in recomp_runtime_ui_section_item_count; a row past the end gives
   NULL. */
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, size_t section, size_t row) {
    if (!ui || section >= ui->section_count || !ui->config.items) return NULL;
    const char* s = ui->sections[section];
    for (size_t i = 0; i < ui->config.item_count; ++i) {
        const RecompRuntimeUiItem* item = &ui->config.items[i];
        if (strcmp(recomp_runtime_ui_item_section(item), s) != 0) continue;
        if (row == 0) return item;
        --row;
    }
    return NULL;
}

/* Returns 0 when there is no callback or the callback reports failure; the value must not be used
   then. */
int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* value) {
    if (!ui || !item || !value || !ui->config.callbacks.get_value) return 0;
    return ui->config.callbacks.get_value(ui->config.callbacks.context, item, value) ? 1 : 0;
}

void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text) {
    size_t n = strlen(text);
    /* Longer text is cut to leave room for the terminator. The cut is by bytes, and text must not
       be NULL. */
    if (n > sizeof ui->status - 1) n = sizeof ui->status - 1;
    memcpy(ui->status, text, n);
    ui->status[n] = 0;
    ui->status_frames = RECOMP_RUNTIME_UI_STATUS_FRAMES;
}

/* The message is set before the callback runs, so a status the host sets while saving replaces
   "Saved". */
static void saved(RecompRuntimeUi* ui) {
    recomp_runtime_ui_set_status(ui, "Saved");
    if (ui->config.callbacks.save) ui->config.callbacks.save(ui->config.callbacks.context);
}

/* Number of choices of a CHOICE item (may be 0 or negative: none). */
static long long choice_count(const RecompRuntimeUiItem* item) {
    /* An explicit count wins; otherwise the inclusive range counts, so 0 to 2 gives 3. The wider
       type keeps the subtraction from overflowing. */
    if (item->choice_count) return (long long)item->choice_count;
    return (long long)item->maximum - item->minimum + 1;
}

/* Needs n above 0. The % operator keeps the sign of v in C, so -1 over 3 gives -1 and is lifted to
   2. */
static long long wrap(long long v, long long n) {
    v %= n;
    return v < 0 ? v + n : v;
}

/* Changes the selected item. activate marks the accept key, which text and action items require;
   left and right leave those alone. The callbacks must not destroy the menu, because it is used
   again after they return. */
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int activate, int repeat) {
    if (!ui) return;
    const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->section_index, ui->row_index);
    if (!item || !recomp_runtime_ui_item_enabled(ui, item)) return;
    const RecompRuntimeUiCallbacks* cb = &ui->config.callbacks;
    switch (item->type) {
    case RECOMP_RUNTIME_UI_TEXT:
        if (!activate || repeat) return;
        /* Starts from an empty buffer and empties it again if the callback fails, so half-written
           text is never edited. The last byte is forced to 0 in case the callback left no
           terminator. */
        ui->edit_buffer[0] = 0;
        if (cb->get_text && !cb->get_text(cb->context, item, ui->edit_buffer, sizeof ui->edit_buffer))
            ui->edit_buffer[0] = 0;
        ui->edit_buffer[sizeof ui->edit_buffer - 1] = 0;
        ui->editing_text = 1;
        return;
    case RECOMP_RUNTIME_UI_ACTION:
        if (!activate || repeat) return;
        if (cb->run_action && cb->run_action(cb->context, item)) recomp_runtime_ui_set_status(ui, "Done");
        return;
    case RECOMP_RUNTIME_UI_BOOL:
    case RECOMP_RUNTIME_UI_INT:
    case RECOMP_RUNTIME_UI_CHOICE:
        break;
    default:
        return;
    }
    if (!cb->set_value || !cb->get_value) return;
    int current = 0;
    /* The step starts from the host's present value, so changes made outside the menu are
       respected. */
    if (!cb->get_value(cb->context, item, &current)) return;
    const int d = direction < 0 ? -1 : 1;
    long long next = current;
    if (item->type == RECOMP_RUNTIME_UI_CHOICE) {
        const long long count = choice_count(item);
        /* An empty choice must stop here, since wrap would divide by zero. */
        if (count < 1) return;
        if (item->choice_values) {
            /* A value missing from the list is treated as the first entry, so stepping right gives
               the second entry and stepping left the last. */
            long long index = 0;
            for (long long i = 0; i < count; ++i)
                if (item->choice_values[i] == current) {
                    index = i;
                    break;
                }
            next = item->choice_values[wrap(count + index + d, count)];
        } else {
            /* Works on the offset from minimum. With a range of 0 to 2 and a current value of 0,
               stepping left computes 0 + 3 - 1 = 2, the last choice. */
            next = item->minimum + wrap((long long)current - item->minimum + count + d, count);
        }
    } else if (item->type == RECOMP_RUNTIME_UI_INT) {
        /* A step of 0 or less would freeze or reverse the item, so it becomes 1. */
        const long long step = item->step < 2 ? 1 : item->step;
        next = (long long)current + d * step;
        /* Numbers stop at the ends instead of wrapping: 98 plus a step of 5 with a maximum of 100
           gives 100. An out-of-range value is also pulled back in by the next step. */
        if (next < item->minimum) next = item->minimum;
        if (next > item->maximum) next = item->maximum;
    } else {
        /* A held key must not keep flipping a switch; numbers and choices do accept repeats. */
        if (repeat) return;
        next = current == 0 ? 1 : 0;
    }
    /* Avoids a pointless set and save, for example when a number is already at its limit. */
    if (next == current) return;
    if (cb->set_value(cb->context, item, (int)next)) saved(ui);
}

void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf,
                                    size_t buf_size) {
    /* Gives an empty string when the text can't be fetched, and terminates the buffer even if the
       callback filled it completely. */
    if (!buf || buf_size == 0) return;
    buf[0] = 0;
    if (ui && item && ui->config.callbacks.get_text &&
        !ui->config.callbacks.get_text(ui->config.callbacks.context, item, buf, buf_size))
        buf[0] = 0;
    buf[buf_size - 1] = 0;
}

/* Returns 1 only when the host accepted the text; a refused text triggers neither the status nor
   the save. */
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* value) {
    if (!ui || !item || !value || !ui->config.callbacks.set_text) return 0;
    if (!ui->config.callbacks.set_text(ui->config.callbacks.context, item, value)) return 0;
    saved(ui);
    return 1;
}

/* Starts at the first row, because a row index from another section may not exist in this one. */
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count) return;
    ui->section_index = section;
    ui->row_index = 0;
    ui->in_section = 1;
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->row_index = 0;
}

/* Moves a cursor over n entries, wrapping at both ends. */
static size_t step_cursor(size_t cursor, size_t n, int down) {
    if (n == 0) return 0;
    /* With 5 entries, down from 4 gives 0 and up from 0 gives 4. A cursor beyond the list is
       brought back into range either way. */
    if (down) return cursor + 1 >= n ? 0 : cursor + 1;
    return (cursor == 0 || cursor > n) ? n - 1 : cursor - 1;
}

/* Returns 1 when the menu consumed the event. An open menu swallows all input, releases included,
   so the game doesn't react to it; a closed one takes only a fresh toggle press. */
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, RecompRuntimeUiInput input, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (input != RECOMP_RUNTIME_UI_INPUT_TOGGLE || !pressed || repeat) return 0;
        ui->row_index = 0;
        ui->open = 1;
        ui->in_section = 0;
        notify_visible(ui, 1);
        return 1;
    }
    if (!pressed) return 1;
    switch (input) {
    case RECOMP_RUNTIME_UI_INPUT_TOGGLE:
        if (repeat) break;
        ui->editing_text = 0;
        ui->open = 0;
        ui->in_section = 0;
        notify_visible(ui, 0);
        break;
    case RECOMP_RUNTIME_UI_INPUT_BACK:
        /* Going back takes one level per press. If repeats counted, holding the key would leave
           the section and then close the menu at once. */
        if (repeat) break;
        if (ui->in_section) {
            recomp_runtime_ui_leave_section(ui);
        } else {
            ui->editing_text = 0;
            ui->open = 0;
            notify_visible(ui, 0);
        }
        break;
    case RECOMP_RUNTIME_UI_INPUT_UP:
    case RECOMP_RUNTIME_UI_INPUT_DOWN: {
        /* Repeats are allowed here, so a held key scrolls through the list. */
        const int down = input == RECOMP_RUNTIME_UI_INPUT_DOWN;
        if (ui->in_section)
            ui->row_index =
                step_cursor(ui->row_index, recomp_runtime_ui_section_item_count(ui, ui->section_index), down);
        else
            ui->section_index = step_cursor(ui->section_index, ui->section_count, down);
        break;
    }
    case RECOMP_RUNTIME_UI_INPUT_ACCEPT:
        if (ui->in_section)
            recomp_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat && ui->section_index < ui->section_count)
            recomp_runtime_ui_enter_section(ui, ui->section_index);
        break;
    case RECOMP_RUNTIME_UI_INPUT_LEFT:
    case RECOMP_RUNTIME_UI_INPUT_RIGHT:
        /* In the section list left and right do nothing, but are still consumed. */
        if (ui->in_section)
            recomp_runtime_ui_adjust_current(ui, input == RECOMP_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    default:
        break;
    }
    return 1;
}

/* ------------------------------------------------------ software renderer */

/* Glyphs of codes 32..95: row r in bits 5r..5r+4, bit 4 the leftmost column. */
static const uint64_t kFont[64] = {
    0x0ull,         0x100421084ull, 0x100420A2Eull, 0x15F52BEAull,  0x100420A2Eull, 0x460821051ull, 0x100420A2Eull,
    0x884ull,       0x88842082ull,  0x208210888ull, 0x100420A2Eull, 0x84F9080ull,   0x10C600000ull, 0xF8000ull,
    0x18C000000ull, 0x410820841ull, 0x3A39ACE2Eull, 0x388421184ull, 0x7D041062Eull, 0x78217043Eull, 0x85F928C2ull,
    0x7821F421Full, 0x3A31F420Eull, 0x21082083Full, 0x3A317462Eull, 0x38217C62Eull, 0x8401080ull,   0x100420A2Eull,
    0x88882082ull,  0x1F07C00ull,   0x208208888ull, 0x10041062Eull, 0x100420A2Eull, 0x4631FC62Eull, 0x7A31F463Eull,
    0x3A308422Eull, 0x7A318C63Eull, 0x7E10F421Full, 0x4210F421Full, 0x3E31BC22Eull, 0x4631FC631ull, 0x38842108Eull,
    0x325210847ull, 0x4654C5251ull, 0x7E1084210ull, 0x4631AD771ull, 0x46319D731ull, 0x3A318C62Eull, 0x4210F463Eull,
    0x36558C62Eull, 0x4654F463Eull, 0x78217420Full, 0x10842109Full, 0x3A318C631ull, 0x11518C631ull, 0x2AB5AC631ull,
    0x462A22A31ull, 0x108422A31ull, 0x7E082083Full, 0x39084210Eull, 0x100420A2Eull, 0x38421084Eull, 0x100420A2Eull,
    0x7C0000000ull,
};
/* Drawn for ASCII codes outside 32..95 once lower case has been folded to upper; the same value
   also fills several kFont entries. */
static const uint64_t kFallbackGlyph = 0x100420A2Eull;

typedef struct Frame {
    uint8_t* base;
    /* pitch is in bytes and may exceed width * 4 when rows are padded. */
    int width, height, pitch;
} Frame;

/* The field order matters: the renderer fills this struct by position. */
typedef struct Palette {
    uint32_t white, muted, accent, panel, selected, border;
} Palette;

static uint32_t* frame_row(const Frame* f, int y) { return (uint32_t*)(f->base + (size_t)y * (size_t)f->pitch); }

/* Expects components from 0 to 1 and truncates, so 0.5 becomes 127. The result is opaque. */
static uint32_t argb(LngColor c) {
    const uint32_t r = (uint32_t)(c.r * 255.0f), g = (uint32_t)(c.g * 255.0f), b = (uint32_t)(c.b * 255.0f);
    return 0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

/* Alpha must be 0 to 255, or inv wraps around. For a channel, 200 over 100 at alpha 238 gives
   (47600 + 1700) / 255 = 193. The sum never exceeds 255 * 255 = 65025, which is what lets the SSE2
   version work in 16 bits. */
static uint32_t blend_pixel(uint32_t dst, uint32_t src, uint32_t alpha) {
    const uint32_t inv = 255 - alpha;
    const uint32_t r = (((src >> 16) & 0xFF) * alpha + ((dst >> 16) & 0xFF) * inv) / 255;
    const uint32_t g = (((src >> 8) & 0xFF) * alpha + ((dst >> 8) & 0xFF) * inv) / 255;
    const uint32_t b = ((src & 0xFF) * alpha + (dst & 0xFF) * inv) / 255;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

#if defined(__SSE2__)
/* x / 255 in each unsigned 16-bit lane: (x * 0x8081) >> 23, exact for
 * every 16-bit x. */
static __m128i div255_epi16(__m128i x) {
    /* The high half of the product is already a shift by 16, so 7 more make 23. For 65025 the high
       half is 32640, and 32640 >> 7 is 255. */
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16((short)0x8081)), 7);
}

/* A colour at an alpha, laid out for two pixels of 16-bit channels: its
 * channels times alpha, and 255 - alpha. */
typedef struct BlendLanes {
    __m128i src_alpha, inv;
} BlendLanes;

static BlendLanes blend_lanes(uint32_t src, uint32_t alpha) {
    /* Products above 32767 turn negative as short, but the bits are kept and the later operations
       on them are unsigned or indifferent to sign. The alpha lane gets 0 because the caller forces
       alpha to opaque afterwards. */
    const short ra = (short)(((src >> 16) & 0xFF) * alpha), ga = (short)(((src >> 8) & 0xFF) * alpha),
                ba = (short)((src & 0xFF) * alpha);
    const BlendLanes b = {_mm_set_epi16(0, ra, ga, ba, 0, ra, ga, ba), _mm_set1_epi16((short)(255 - alpha))};
    return b;
}

/* blend_pixel's channels for two pixels widened to 16 bits. */
static __m128i blend_epi16(BlendLanes b, __m128i dst) {
    /* Neither the product nor the sum passes 65025, so no lane overflows and the result equals the
       scalar formula. */
    return div255_epi16(_mm_add_epi16(b.src_alpha, _mm_mullo_epi16(dst, b.inv)));
}
#endif

/* The rectangle x, y, w, h clipped to the frame as [x0, x1) x [y0, y1);
 * 0 when nothing of it is left. */
static int clip_to_frame(const Frame* f, int x, int y, int w, int h, long long* x0, long long* y0, long long* x1,
                         long long* y1) {
    *x0 = x < 0 ? 0 : x;
    *y0 = y < 0 ? 0 : y;
    *x1 = (long long)x + w > f->width ? f->width : (long long)x + w;
    *y1 = (long long)y + h > f->height ? f->height : (long long)y + h;
    /* The sums are taken in long long, so x + w can't overflow. With x = -10 and w = 50 the span
       is [0, 40). A zero or negative size gives 0, and the bounds must not be used then. */
    return *x0 < *x1 && *y0 < *y1;
}

/* blend_pixel over n pixels, four at a time where SSE2 is there. */
static void blend_span(uint32_t* p, size_t n, uint32_t src, uint32_t alpha) {
    size_t i = 0;
#if defined(__SSE2__)
    const BlendLanes b = blend_lanes(src, alpha);
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32((int)0xFF000000u);
    /* Unaligned loads and stores are used because a span may start at any pixel. For n = 10, two
       rounds handle 8 pixels and the scalar loop the last 2. */
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
        /* Widens the bytes to 16 bits, two pixels per half, to make room for the products. */
        const __m128i lo = blend_epi16(b, _mm_unpacklo_epi8(v, zero));
        const __m128i hi = blend_epi16(b, _mm_unpackhi_epi8(v, zero));
        _mm_storeu_si128((__m128i*)(p + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
#endif
    for (; i < n; ++i) p[i] = blend_pixel(p[i], src, alpha);
}

/* A rectangle clipped to the frame: the colour itself at alpha 255 and
 * above, else blended. */
static void rect(const Frame* f, int x, int y, int w, int h, uint32_t color, int alpha) {
    long long x0, y0, x1, y1;
    if (!clip_to_frame(f, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    if (alpha >= 255) {
        const uint32_t c = color | 0xFF000000u;
        for (long long yy = y0; yy < y1; ++yy) {
            uint32_t* row = frame_row(f, (int)yy);
            for (long long xx = x0; xx < x1; ++xx) row[xx] = c;
        }
        return;
    }
    /* A negative alpha counts as 0: the colour stays as it was, though the pixel's alpha byte
       still becomes 0xFF. */
    const uint32_t a = alpha < 0 ? 0 : (uint32_t)alpha;
    for (long long yy = y0; yy < y1; ++yy) blend_span(frame_row(f, (int)yy) + x0, (size_t)(x1 - x0), color, a);
}

/* Four rectangles of one thickness along the inside of a box. */
static void outline(const Frame* f, int x, int y, int w, int h, int t, uint32_t color) {
    /* The edges overlap at the corners, which is harmless because they are drawn opaque. */
    rect(f, x, y, w, t, color, 255);
    rect(f, x, y + h - t, w, t, color, 255);
    rect(f, x, y, t, h, color, 255);
    rect(f, x + w - t, y, t, h, color, 255);
}

static int text_width(const char* text, int scale) {
    int n = 0;
    if (text)
        for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
            if (*p < 0x80) ++n;
    /* Each character takes 5 columns and a blank one, the last included: two characters at scale 2
       measure 24. Skipped bytes must match draw_text, or right-aligned text would shift. */
    return 6 * scale * n;
}

/* The text in the 5 x 7 font from (x, y), stopping at the first glyph that
 * would pass max_x. Bytes from 0x80 up (UTF-8 sequences) are skipped. */
static void draw_text(const Frame* f, int x, int y, int scale, uint32_t color, const char* text, int max_x) {
    if (!text) return;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        unsigned c = *p;
        if (c >= 0x80) continue;
        /* Only the 5 visible columns must fit; the blank column after them may pass the limit. */
        if ((long long)x + 5LL * scale > max_x) break;
        /* The font ends at code 95, so lower case is drawn as upper case. */
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        const uint64_t glyph = (c >= 32 && c <= 95) ? kFont[c - 32] : kFallbackGlyph;
        for (int r = 0; r < 7; ++r) {
            /* Takes the 5 bits of row r, then tests them from the leftmost column. Each set bit
               becomes a square of scale by scale pixels, clipped by rect. */
            const unsigned bits = (unsigned)(glyph >> (5 * r)) & 31u;
            for (int col = 0; col < 5; ++col)
                if (bits & (16u >> col)) rect(f, x + col * scale, y + r * scale, scale, scale, color, 255);
        }
        x += 6 * scale;
    }
}

/* The value text of a row. */
static const char* item_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buf, size_t size) {
    if (item->type == RECOMP_RUNTIME_UI_ACTION) return ">";
    int value = 0;
    if (!recomp_runtime_ui_current_value(ui, item, &value)) return "?";
    if (item->type == RECOMP_RUNTIME_UI_BOOL) return value ? "On" : "Off";
    if (item->type == RECOMP_RUNTIME_UI_CHOICE && item->choices) {
        const long long count = choice_count(item);
        const char* label = NULL;
        if (item->choice_values) {
            /* Labels and values run in parallel, so the match must be searched; a mode number is
               not an index. */
            for (long long i = 0; i < count; ++i)
                if (item->choice_values[i] == value) {
                    label = item->choices[i];
                    break;
                }
        } else {
            const long long index = (long long)value - item->minimum;
            /* A value outside the range has no label and shows as "?" instead of reading past the
               array. */
            if (index >= 0 && index < count) label = item->choices[index];
        }
        return label ? label : "?";
    }
    /* A signed decimal without the C library's formatting. */
    char tmp[16];
    size_t n = 0;
    /* The wider type lets the lowest int be negated without overflow. */
    long long v = value;
    const int negative = v < 0;
    if (negative) v = -v;
    /* Digits come out lowest first and are reversed below: 42 is stored as 2, 4. Running the body
       at least once makes 0 print as "0". */
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    size_t k = 0;
    if (negative && k + 1 < size) buf[k++] = '-';
    while (n && k + 1 < size) buf[k++] = tmp[--n];
    buf[k] = 0;
    return buf;
}

static const char* menu_title(const RecompRuntimeUi* ui) { return ui->config.title ? ui->config.title : "Settings"; }

/* Computes all positions from the frame size and the cursors, keeping no scroll state. At 320 x
   240 the scale is 1, the panel is 244 wide from x = 38, the list starts at 38, the footer at 206,
   and (206 - 38) / 15 gives 11 visible rows. */
void recomp_runtime_ui_argb_layout(const RecompRuntimeUi* ui, int width, int height, RecompRuntimeUiArgbLayout* o) {
    const int s = height >= 224 ? height / 224 : 1;
    o->scale = s;
    /* Narrow frames shrink the panel to leave a margin of 6 * s on each side. */
    o->panel_w = 244 * s < width - 12 * s ? 244 * s : width - 12 * s;
    o->panel_h = height - 12 * s;
    o->panel_x = (width - o->panel_w) / 2;
    o->panel_y = 6 * s;
    o->pad = 8 * s;
    o->right = o->panel_x + o->panel_w - o->pad;
    const char* subtitle = ui->config.subtitle;
    /* When title, gap and subtitle don't fit on one line, the subtitle moves to a second one and
       everything below it shifts down by header_extra. */
    const int stacked = subtitle && subtitle[0] &&
                        text_width(menu_title(ui), s) + text_width(subtitle, s) + 4 * s > o->panel_w - 16 * s;
    o->header_extra = stacked ? 10 * s : 0;
    o->list_y = 38 * s + o->header_extra;
    o->footer_y = o->panel_y + o->panel_h - 28 * s;
    o->row_h = 15 * s;
    o->visible = (o->footer_y - o->list_y) / o->row_h;
    /* On very low frames the space can be zero or negative; one row is kept so the selection still
       shows. */
    if (o->visible < 1) o->visible = 1;
    if (ui->in_section) {
        o->count = recomp_runtime_ui_section_item_count(ui, ui->section_index);
        o->selection = ui->row_index;
    } else {
        o->count = ui->section_count;
        o->selection = ui->section_index;
    }
    /* Scrolls just far enough to put the selection on the last visible row: selection 13 with 11
       rows starts at 3. */
    o->first = o->selection < (size_t)o->visible ? 0 : o->selection - (size_t)o->visible + 1;
}

/* Scalar counterpart of the dimming in dim_span; both truncate, so 200 becomes 98 in either. */
static uint32_t dim_pixel(uint32_t p) {
    const uint32_t r = ((p >> 16) & 0xFF) * 125 / 255;
    const uint32_t g = ((p >> 8) & 0xFF) * 125 / 255;
    const uint32_t b = (p & 0xFF) * 125 / 255;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

/* Dims n pixels: every channel times 125 / 255 (black at alpha 130), alpha
 * 0xFF; with `alpha` above 0 the colour src is then blended over them at
 * that alpha (the panel), in the same pass. */
static void dim_span(uint32_t* p, size_t n, uint32_t src, uint32_t alpha) {
    size_t i = 0;
#if defined(__SSE2__)
    const BlendLanes b = blend_lanes(src, alpha);
    const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(125);
    const __m128i opaque = _mm_set1_epi32((int)0xFF000000u);
    /* Tested once outside the loops, so that spans without a panel skip the blend. */
    if (alpha) {
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
            /* Dimming is divided down to 8 bits before the blend, as in the scalar path. A channel
               of 200 dims to 98, and a panel channel of 40 at alpha 238 then gives (9520 + 1666) /
               255 = 43. Merging the divisions could round differently. */
            __m128i lo = div255_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), k));
            __m128i hi = div255_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), k));
            lo = blend_epi16(b, lo);
            hi = blend_epi16(b, hi);
            _mm_storeu_si128((__m128i*)(p + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
        }
    } else {
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
            const __m128i lo = div255_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), k));
            const __m128i hi = div255_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), k));
            _mm_storeu_si128((__m128i*)(p + i), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
        }
    }
#endif
    for (; i < n; ++i) p[i] = alpha ? blend_pixel(dim_pixel(p[i]), src, alpha) : dim_pixel(p[i]);
}

/* The whole frame dimmed, with the panel rectangle (clipped) blended over
 * it in the same pass: one read and one write of every pixel. */
static void dim_frame_with_panel(const Frame* f, int x, int y, int w, int h, uint32_t panel, uint32_t alpha) {
    long long x0, y0, x1, y1;
    /* When nothing of the panel is visible, the bounds are meaningless and the loop must not read
       them. */
    const int has_panel = clip_to_frame(f, x, y, w, h, &x0, &y0, &x1, &y1);
    for (int yy = 0; yy < f->height; ++yy) {
        uint32_t* row = frame_row(f, yy);
        if (has_panel && yy >= y0 && yy < y1) {
            /* The three spans cover the row without overlap, since dimming a pixel twice would
               darken it again. The side spans may be empty. */
            dim_span(row, (size_t)x0, 0, 0);
            dim_span(row + x0, (size_t)(x1 - x0), panel, alpha);
            dim_span(row + x1, (size_t)(f->width - x1), 0, 0);
        } else {
            dim_span(row, (size_t)f->width, 0, 0);
        }
    }
}

void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, void* pixels, int width, int height, int pitch) {
    /* Nothing is drawn for a closed menu, and its status message doesn't age. pitch must hold at
       least width pixels of 4 bytes. */
    if (!ui || !pixels || !ui->open || width <= 0 || height <= 0 || (long long)pitch < (long long)width * 4) return;
    const Frame frame = {(uint8_t*)pixels, width, height, pitch};
    const Frame* f = &frame;
    const LauncherTheme theme = launcher_theme_by_name(ui->config.theme);
    const Palette pal = {argb(theme.text),  argb(theme.text_muted),      argb(theme.accent),
                         argb(theme.panel), argb(theme.control_hovered), argb(theme.border)};
    RecompRuntimeUiArgbLayout L;
    recomp_runtime_ui_argb_layout(ui, width, height, &L);
    const int s = L.scale;

    /* The frame dimmed, then the panel at alpha 238. */
    dim_frame_with_panel(f, L.panel_x, L.panel_y, L.panel_w, L.panel_h, pal.panel, 238);
    /* Drawn after the panel so that the border stays at full colour. */
    outline(f, L.panel_x, L.panel_y, L.panel_w, L.panel_h, s, pal.accent);

    const char* subtitle = ui->config.subtitle;
    draw_text(f, L.panel_x + L.pad, 14 * s, s, pal.accent, menu_title(ui), L.right);
    if (subtitle && subtitle[0]) {
        int sx = L.right - text_width(subtitle, s);
        /* A subtitle wider than the panel starts at the left padding and is cut on the right by
           draw_text. */
        if (sx < L.panel_x + L.pad) sx = L.panel_x + L.pad;
        draw_text(f, sx, L.header_extra ? 24 * s : 14 * s, s, pal.muted, subtitle, L.right);
    }
    rect(f, L.panel_x + L.pad, 30 * s + L.header_extra, L.panel_w - 16 * s, s, pal.border, 255);

    for (int i = 0; i < L.visible && L.first + (size_t)i < L.count; ++i) {
        const size_t index = L.first + (size_t)i;
        const int row_y = L.list_y + i * L.row_h;
        const int selected = index == L.selection;
        /* The bar comes before the text so it lies behind it. It starts 3 * s above the 7 * s tall
           glyphs and leaves 5 * s below them. */
        if (selected) rect(f, L.panel_x + 4 * s, row_y - 3 * s, L.panel_w - 8 * s, L.row_h, pal.selected, 255);
        if (!ui->in_section) {
            draw_text(f, L.panel_x + L.pad, row_y, s, selected ? pal.white : pal.muted, ui->sections[index],
                      L.right - 12 * s);
            /* The arrow's 5 columns end exactly at the right edge, which draw_text still accepts. */
            draw_text(f, L.right - 5 * s, row_y, s, selected ? pal.accent : pal.muted, ">", L.right);
            continue;
        }
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->section_index, index);
        if (!item) break;
        /* A disabled row can still be selected: it gets the bar, but its text stays muted. */
        const int lit = selected && recomp_runtime_ui_item_enabled(ui, item);
        /* Room enough for the longest int, a sign and 10 digits, plus the terminator. */
        char buf[24];
        const char* value = item_value(ui, item, buf, sizeof buf);
        /* The value is placed first, because its left edge limits the label: a long label is cut
           before it can run into the value. */
        const int vx = L.right - text_width(value, s);
        draw_text(f, vx, row_y, s, lit ? pal.accent : pal.muted, value, L.right);
        draw_text(f, L.panel_x + L.pad, row_y, s, lit ? pal.white : pal.muted, item->label, vx - 8 * s);
    }

    const char* help = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    if (ui->in_section) {
        const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->section_index, ui->row_index);
        /* Inside a section the selected item's description replaces the key help, cut to one line
           like any other text. */
        if (item && item->description && item->description[0]) help = item->description;
    }
    rect(f, L.panel_x + L.pad, L.footer_y - 4 * s, L.panel_w - 16 * s, s, pal.border, 255);
    draw_text(f, L.panel_x + L.pad, L.footer_y + 3 * s, s, pal.muted, help, L.right);

    if (ui->status_frames) {
        draw_text(f, L.right - text_width(ui->status, s), L.panel_y + L.panel_h - 12 * s, s, pal.accent, ui->status,
                  L.right);
        /* Counts rendered frames, not time, so the message lasts longer at a lower frame rate. */
        --ui->status_frames;
    }
}
