// The emoji library: the UTF-8 decoder, the sequence scanner, the flag sheet
// and the colour renderer over Noto Color Emoji.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../sdk/runtime/src/launcher/common/emoji/recomp_emoji_internal.h"
#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher/recomp_emoji.h"

namespace {

std::string u8(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            s += (char)c;
        } else if (c < 0x800) {
            s += (char)(0xC0 | (c >> 6));
            s += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += (char)(0xE0 | (c >> 12));
            s += (char)(0x80 | ((c >> 6) & 0x3F));
            s += (char)(0x80 | (c & 0x3F));
        } else {
            s += (char)(0xF0 | (c >> 18));
            s += (char)(0x80 | ((c >> 12) & 0x3F));
            s += (char)(0x80 | ((c >> 6) & 0x3F));
            s += (char)(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Every sequence of the text as (start, length) pairs.
std::vector<std::pair<size_t, size_t>> scan_all(const std::string& s) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t pos = 0, start = 0, len = 0;
    while (recomp_emoji_scan(s.data(), s.size(), pos, &start, &len)) {
        out.emplace_back(start, len);
        pos = start + len;
    }
    return out;
}

std::string temp_dir() {
    char tmpl[] = "/tmp/emoji_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// A w x h sheet whose cell (row, col) is filled with colour c when listed.
struct Cell {
    int row, col;
    unsigned char r, g, b, a;
};
std::string write_sheet(const std::string& dir, const char* name, int w, int h, std::vector<Cell> cells) {
    std::vector<unsigned char> px((size_t)w * h * 4, 0);
    const int cw = w / 26, ch = h / 26;
    for (const Cell& c : cells)
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                unsigned char* p = &px[((size_t)(c.row * ch + y) * w + c.col * cw + x) * 4];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = c.a;
            }
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
    return path;
}

}  // namespace

TEST(EmojiDecode, Utf8) {
    struct Case {
        std::string in;
        uint32_t cp;
        size_t n;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x9D\xA4", 0x2764, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC0\x80", 0, 2},             // overlong forms are not checked
        {"\xED\xA0\x80", 0xD800, 3},    // nor surrogates
        {"\x80", 0xFFFD, 1},            // a stray continuation byte
        {"\xF0\x9F\x98", 0xFFFD, 1},    // cut short
        {"\xE2(\xA4", 0xFFFD, 1},       // a non-continuation byte inside
        {"\xF8\x80\x80\x80", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(emoji::utf8_decode(c.in.data(), c.in.size(), &cp), c.n) << c.in;
        EXPECT_EQ(cp, c.cp) << c.in;
    }
    uint32_t cp = 7;
    EXPECT_EQ(emoji::utf8_decode("x", 0, &cp), 0u);
    EXPECT_EQ(cp, 0u);
}

TEST(EmojiScan, SetSizes) {
    EXPECT_EQ(emoji::emoji_presentation_set_size(), 1474u);
    EXPECT_EQ(emoji::emoji_text_default_set_size(), 137u);
    // Both sets hold these four; the presentation set is tested first.
    for (uint32_t c : {0x2693u, 0x26A1u, 0x26CEu, 0x26EAu}) {
        EXPECT_TRUE(emoji::is_emoji_presentation(c));
        EXPECT_TRUE(emoji::is_emoji_text_default(c));
    }
}

TEST(EmojiScan, Sequences) {
    const uint32_t FE0F = 0xFE0F, ZWJ = 0x200D, TONE = 0x1F3FB;
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<size_t, size_t>> want;
    } cases[] = {
        {"a bare digit", "1", {}},
        {"keycap with FE0F", u8({'1', FE0F, 0x20E3}), {{0, 7}}},
        {"keycap without FE0F", u8({'1', 0x20E3}), {{0, 4}}},
        {"digit and FE0F without keycap", u8({'1', FE0F}), {}},
        {"heart alone", u8({0x2764}), {}},
        {"heart with FE0F", u8({0x2764, FE0F}), {{0, 6}}},
        {"heart with FE0F and a tone", u8({0x2764, FE0F, TONE}), {{0, 10}}},
        {"face with a tone", u8({0x1F600, TONE}), {{0, 8}}},
        {"two tones", u8({TONE, TONE}), {{0, 4}, {4, 4}}},
        {"a lone indicator", u8({0x1F1E9}), {{0, 4}}},
        {"three indicators", u8({0x1F1E9, 0x1F1EA, 0x1F1EB}), {{0, 8}, {8, 4}}},
        {"a family", u8({0x1F468, ZWJ, 0x1F469, ZWJ, 0x1F467}), {{0, 18}}},
        {"a trailing joiner", u8({0x1F600, ZWJ}), {{0, 4}}},
        {"a joiner before plain text", u8({0x1F600, ZWJ, 'x'}), {{0, 4}}},
        {"a tag run with its terminator",
         u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074, 0xE007F}), {{0, 28}}},
        {"a tag run without its terminator", u8({0x1F3F4, 0xE0067, 0xE0062, 'x'}), {{0, 4}}},
        {"a tag run at the end", u8({0x1F3F4, 0xE0067}), {{0, 4}}},
        {"invalid bytes skipped", std::string("\xFF\x80") + u8({0x1F600}) + "\xF0\x9F", {{2, 4}}},
        {"text around", "hi " + u8({0x1F600}) + " there", {{3, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_all(c.text), c.want) << c.what;
    size_t s = 0, l = 0;
    EXPECT_EQ(recomp_emoji_scan(nullptr, 4, 0, &s, &l), 0);
    EXPECT_EQ(recomp_emoji_scan("x", 1, 0, nullptr, &l), 0);
    // The scanner stops at len even when more bytes follow in memory.
    const std::string face = u8({0x1F600});
    EXPECT_EQ(recomp_emoji_scan(face.data(), 3, 0, &s, &l), 0);
}

TEST(EmojiFlags, CodeAndSheet) {
    char a = 0, b = 0;
    EXPECT_EQ(recomp_emoji_flags_code(u8({0x1F1E9, 0x1F1EA}).data(), 8, &a, &b), 1);
    EXPECT_EQ(a, 'D');
    EXPECT_EQ(b, 'E');
    EXPECT_EQ(recomp_emoji_flags_code(u8({0x1F1E9}).data(), 4, &a, &b), 0);
    EXPECT_EQ(recomp_emoji_flags_code((u8({0x1F1E9, 0x1F1EA}) + "x").data(), 9, &a, &b), 0);
    EXPECT_EQ(recomp_emoji_flags_code(u8({0x1F1E9, 0x1F600}).data(), 8, &a, &b), 0);

    const std::string dir = temp_dir();
    // A 26 x 25 sheet, a missing file and a file that is no PNG are refused.
    EXPECT_EQ(recomp_emoji_flags_load(write_sheet(dir, "bad.png", 26, 25, {}).c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_load((dir + "/missing.png").c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_load(dir.c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_load(""), 0);
    // Wider than 16,384 pixels (though a multiple of 26): refused unread.
    EXPECT_EQ(recomp_emoji_flags_load(write_sheet(dir, "wide.png", 16406, 26, {{0, 0, 1, 2, 3, 255}}).c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_available(), 0);

    // 520 x 390: cells of 20 x 15. D-E is opaque red, F-R half-transparent blue.
    const std::string good = write_sheet(dir, "flags.png", 520, 390,
                                         {{'D' - 'A', 'E' - 'A', 255, 0, 0, 255}, {'F' - 'A', 'R' - 'A', 0, 0, 200, 128}});
    ASSERT_EQ(recomp_emoji_flags_load(good.c_str()), 1);
    EXPECT_EQ(recomp_emoji_flags_has('D', 'E'), 1);
    EXPECT_EQ(recomp_emoji_flags_has('d', 'e'), 1);
    EXPECT_EQ(recomp_emoji_flags_has('E', 'D'), 0);
    EXPECT_EQ(recomp_emoji_flags_has('1', 'E'), 0);

    RecompEmojiBitmap bm{};
    ASSERT_EQ(recomp_emoji_flags_render('D', 'E', 30, &bm), 1);
    EXPECT_EQ(bm.w, 40);
    EXPECT_EQ(bm.h, 30);
    EXPECT_EQ(bm.rgba[0], 255);
    EXPECT_EQ(bm.rgba[2], 0);
    EXPECT_EQ(bm.rgba[3], 255);
    recomp_emoji_free(&bm);
    EXPECT_EQ(bm.rgba, nullptr);
    EXPECT_EQ(bm.w, 0);
    ASSERT_EQ(recomp_emoji_flags_render('F', 'R', 15, &bm), 1);
    EXPECT_EQ(bm.rgba[2], 200);  // the colour is kept, not darkened by alpha
    EXPECT_EQ(bm.rgba[3], 128);
    recomp_emoji_free(&bm);
    EXPECT_EQ(recomp_emoji_flags_render('E', 'D', 30, &bm), 0);
    EXPECT_EQ(recomp_emoji_flags_render('D', 'E', 0, &bm), 0);
    EXPECT_EQ(bm.rgba, nullptr);

    // The dispatcher takes the sheet for a pair it holds.
    const std::string de = u8({0x1F1E9, 0x1F1EA});
    ASSERT_EQ(recomp_emoji_render(de.data(), de.size(), 30, &bm), 1);
    EXPECT_EQ(bm.w, 40);
    recomp_emoji_free(&bm);

    // A refused sheet keeps the one loaded before.
    EXPECT_EQ(recomp_emoji_flags_load(write_sheet(dir, "bad2.png", 26, 25, {}).c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_has('D', 'E'), 1);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(EmojiRender, ColourFont) {
    EXPECT_STREQ(recomp_emoji_backend_name(), "freetype");
    EXPECT_EQ(recomp_emoji_backend_available(), 1);
    const std::string face = u8({0x1F600});
    RecompEmojiBitmap bm{};
    ASSERT_EQ(recomp_emoji_render(face.data(), face.size(), 32, &bm), 1);
    EXPECT_GE(bm.h, 28);
    EXPECT_LE(bm.h, 36);
    EXPECT_GT(bm.w, 20);
    EXPECT_LE(bm.w, 48);
    // Coloured (not grey) pixels, straight alpha: no colour brighter than
    // white would be once premultiplied, and edge pixels keep full colour.
    int coloured = 0, edge_bright = 0, transparent = 0;
    for (int i = 0; i < bm.w * bm.h; ++i) {
        const unsigned char* p = bm.rgba + i * 4;
        if (p[3] == 0) {
            ++transparent;
            EXPECT_EQ(p[0] | p[1] | p[2], 0);
            continue;
        }
        if (std::abs(p[0] - p[2]) > 60) ++coloured;
        if (p[3] < 200 && std::max({p[0], p[1], p[2]}) > p[3] + 20) ++edge_bright;
    }
    EXPECT_GT(coloured, bm.w * bm.h / 8);
    EXPECT_GT(edge_bright, 0);
    EXPECT_GT(transparent, 0);
    recomp_emoji_free(&bm);

    // The family is one glyph of the font.
    const std::string fam = u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    EXPECT_EQ(recomp_emoji_render(fam.data(), fam.size(), 20, &bm), 1);
    EXPECT_EQ(bm.h, 20);
    recomp_emoji_free(&bm);
    // Plain text has no colour glyph; bad arguments fail with the record zeroed.
    EXPECT_EQ(recomp_emoji_render("ab", 2, 20, &bm), 0);
    EXPECT_EQ(recomp_emoji_render(face.data(), face.size(), 0, &bm), 0);
    EXPECT_EQ(recomp_emoji_render(face.data(), 0, 20, &bm), 0);
    EXPECT_EQ(recomp_emoji_render(face.data(), face.size(), 2000, &bm), 0);
    EXPECT_EQ(bm.rgba, nullptr);
    EXPECT_EQ(recomp_emoji_render(face.data(), face.size(), 20, nullptr), 0);
}

TEST(EmojiSprites, DisplayAndRestore) {
    emoji_sprites_reset_for_tests();
    const std::string face = u8({0x1F600});
    const std::string text = "ab" + face;
    char out[64];
    // Before the first atlas build text stays as it is.
    emoji_display(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), text);
    EXPECT_TRUE(emoji_sprites().empty());

    emoji_set_px(16);
    emoji_display(text.c_str(), out, 5);  // the 4-byte glyph and the NUL do not fit
    EXPECT_STREQ(out, "ab");
    ASSERT_EQ(emoji_sprites().size(), 1u);
    EXPECT_TRUE(emoji_sprites()[0].ok);
    EXPECT_EQ(emoji_sprites()[0].h, 16);
    EXPECT_TRUE(emoji_atlas_dirty());
    emoji_display(text.c_str(), out, 7);
    EXPECT_EQ(std::string(out), "ab" + u8({0xF0000}));
    emoji_display(("x" + face + "y" + face + "z").c_str(), out, sizeof out);
    const std::string glyph = u8({0xF0000});
    EXPECT_EQ(std::string(out), std::string("x").append(glyph).append("y").append(glyph).append("z"));
    emoji_display(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");

    // A sequence the font cannot draw is cached as failed and stays text.
    const std::string odd = u8({0x1F6FF});
    emoji_display(odd.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), odd);
    EXPECT_EQ(emoji_sprites().size(), 2u);
    emoji_display(odd.c_str(), out, sizeof out);
    EXPECT_EQ(emoji_sprites().size(), 2u);

    // Restore: sprite code points back to their sequences, others kept.
    char back[64];
    emoji_restore(("hi " + u8({0xF0000}) + u8({0xF0001}) + u8({0xF0002}) + "\xFF").c_str(), back, sizeof back);
    EXPECT_EQ(std::string(back), "hi " + face + odd + u8({0xF0002}) + "\xFF");
    emoji_restore(("ab" + u8({0xF0000})).c_str(), back, 6);  // the sequence does not fit whole
    EXPECT_STREQ(back, "ab");

    // A new pixel size renders every sprite again.
    emoji_clear_atlas_dirty();
    emoji_set_px(24);
    EXPECT_EQ(emoji_sprites()[0].h, 24);
    EXPECT_EQ(emoji_sprite_bytes(), emoji_sprites()[0].rgba.size());
    EXPECT_TRUE(emoji_atlas_dirty());
    emoji_sprites_reset_for_tests();
}

TEST(EmojiSprites, CacheHoldsAtMost1024) {
    emoji_sprites_reset_for_tests();
    emoji_set_px(4);
    for (uint32_t c = 0x1F300; c < 0x1F300 + 1024; ++c) {
        const std::string s = u8({c});
        emoji_register(s.data(), s.size());
    }
    ASSERT_EQ(emoji_sprites().size(), 1024u);
    EXPECT_FALSE(emoji_cache_has_room());
    const std::string more = u8({0x1F920});
    char out[16];
    emoji_display(more.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), more);
    EXPECT_EQ(emoji_sprites().size(), 1024u);
    // An existing sprite is still found.
    const std::string first = u8({0x1F300});
    EXPECT_EQ(emoji_register(first.data(), first.size()), emoji_sprites()[0].ok ? 0xF0000u : 0u);
    emoji_sprites_reset_for_tests();
}
