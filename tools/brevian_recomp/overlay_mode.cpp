// brevian_recomp overlays: the capture store turned into native overlay
// libraries in the cache.
//
//   brevian_recomp overlays --captures FILE --game-toml FILE --runtime-include DIR
//                  --out-dir ROOT [--cps] --compiler gcc|tcc [--cc PROG] [--tcc PROG]
//
// One region per capture object: its bodies come from the object's dispatch
// entries by the generator's analysis, in the overlay form, compiled by
// argument vector (no shell) into ROOT/<game id>/<tier>/<arch>/<tag>/ as
// "%08x_%08x.so" (region start, CRC-32 of its bytes) with its manifest. A
// region already there and passing the loader's checks is skipped. Each
// library written is announced as "PSX_SHARD_PUBLISHED <path>"; the last line
// is "PSX_SHARD_RESULT ok=N failed=N skipped=N", and the exit code is 1 when
// anything failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/overlay/overlay_api.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "brevian_codegen.h"
#include "config_loader.h"
#include "setup_modes.h"

namespace {

using namespace Brevian::Codegen;

// The limit is enforced twice in run_overlays_mode: against the size reported by stat, and again
// by the read itself, so a store that grows between the two calls still cannot exceed it.
constexpr uint64_t kMaxStoreBytes = 64ull << 20;
constexpr size_t kMaxCompilerOutput = 64 * 1024;

// ---- a small JSON reader -------------------------------------------------------

struct Json {
    enum Kind { Null, Bool, Num, Str, Arr, Obj } kind = Null;
    double num = 0;
    bool b = false;
    std::string str;
    std::vector<Json> arr;
    std::vector<std::pair<std::string, Json>> obj;
    // Linear search that returns the first member with that key, so with a repeated key the
    // earlier one wins. The pointer refers into obj and is good only while this value lives
    // unchanged; null means the key is absent, and a non-object has no members to find.
    const Json* get(const char* key) const {
        for (const auto& [k, v] : obj)
            if (k == key) return &v;
        return nullptr;
    }
};

// Recursive-descent parser over a buffer it does not own, which must outlive it. p_ only moves
// forward, so one reader serves one parse. Each helper returns false on bad input and leaves p_
// where it stopped.
class JsonReader {
public:
    JsonReader(const char* p, const char* e) : p_(p), e_(e) {}
    // Only the depth limit sets err_, so every other syntax failure is reported as plain
    // "malformed JSON". Anything but white space after the value is refused too, which catches two
    // documents run together.
    bool parse(Json& out, std::string& err) {
        if (!value(out, 0)) {
            err = err_.empty() ? "malformed JSON" : err_;
            return false;
        }
        ws();
        if (p_ != e_) {
            err = "text after the JSON value";
            return false;
        }
        return true;
    }

private:
    const char* p_;
    const char* e_;
    std::string err_;
    void ws() {
        while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) p_++;
    }
    // The remaining length is compared first so that memcmp cannot read past the end of the
    // buffer. What follows the word is not looked at here: in "nullx" the null is taken, and the x
    // then fails the caller's test for a comma, a closing bracket or the end.
    bool lit(const char* w) {
        const size_t n = std::strlen(w);
        if ((size_t)(e_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool string(std::string& s) {
        if (p_ >= e_ || *p_ != '"') return false;
        p_++;
        while (p_ < e_ && *p_ != '"') {
            char c = *p_++;
            // A raw control byte inside a string is an error, as JSON requires it to be escaped.
            // Bytes from 0x80 up pass through unchanged, with no UTF-8 check.
            if ((unsigned char)c < 0x20) return false;
            if (c == '\\') {
                if (p_ >= e_) return false;
                c = *p_++;
                switch (c) {
                case '"': case '\\': case '/': s += c; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'n': s += '\n'; break;
                case 'r': s += '\r'; break;
                case 't': s += '\t'; break;
                case 'u': {
                    if (e_ - p_ < 4) return false;
                    unsigned v = 0;
                    for (int i = 0; i < 4; i++) {
                        const char h = *p_++;
                        v <<= 4;
                        if (h >= '0' && h <= '9') v |= (unsigned)(h - '0');
                        else if (h >= 'a' && h <= 'f') v |= (unsigned)(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') v |= (unsigned)(h - 'A' + 10);
                        else return false;
                    }
                    s += v < 0x80 ? (char)v : '?';
                    break;
                }
                default: return false;
                }
            } else {
                s += c;
            }
        }
        // The loop also ends when the input runs out, so a missing closing quote is told apart
        // here before the quote is stepped over.
        if (p_ >= e_) return false;
        p_++;
        return true;
    }
    bool value(Json& v, int depth) {
        // Bounds the recursion so that a deeply nested file cannot exhaust the stack. The
        // outermost value has depth 0, so 65 levels are accepted and the next one is refused.
        if (depth > 64) {
            err_ = "JSON nested too deeply";
            return false;
        }
        ws();
        if (p_ >= e_) return false;
        if (*p_ == '{') {
            p_++;
            v.kind = Json::Obj;
            ws();
            // The empty object is handled before the loop because the loop expects a key straight
            // away. This also makes a trailing comma an error: after the comma in {"a":1,} a
            // string is required and '}' is found.
            if (p_ < e_ && *p_ == '}') return ++p_, true;
            for (;;) {
                ws();
                std::string k;
                if (!string(k)) return false;
                ws();
                if (p_ >= e_ || *p_ != ':') return false;
                p_++;
                Json item;
                if (!value(item, depth + 1)) return false;
                v.obj.emplace_back(std::move(k), std::move(item));
                ws();
                if (p_ < e_ && *p_ == ',') { p_++; continue; }
                if (p_ < e_ && *p_ == '}') return ++p_, true;
                return false;
            }
        }
        if (*p_ == '[') {
            p_++;
            v.kind = Json::Arr;
            ws();
            // As with objects, the empty list is taken here, so a ']' after a comma reaches
            // value(), matches nothing there and fails.
            if (p_ < e_ && *p_ == ']') return ++p_, true;
            for (;;) {
                Json item;
                if (!value(item, depth + 1)) return false;
                v.arr.push_back(std::move(item));
                ws();
                if (p_ < e_ && *p_ == ',') { p_++; continue; }
                if (p_ < e_ && *p_ == ']') return ++p_, true;
                return false;
            }
        }
        if (*p_ == '"') {
            v.kind = Json::Str;
            return string(v.str);
        }
        if (lit("true")) { v.kind = Json::Bool; v.b = true; return true; }
        if (lit("false")) { v.kind = Json::Bool; return true; }
        // kind is already Null in a fresh value, so there is nothing to set.
        if (lit("null")) return true;
        const char* s = p_;
        while (p_ < e_ && (std::strchr("+-.eE", *p_) || (*p_ >= '0' && *p_ <= '9'))) p_++;
        if (p_ == s) return false;
        v.kind = Json::Num;
        // The run of characters is copied into a string first because strtod needs a terminator
        // and the input buffer has none.
        v.num = std::strtod(std::string(s, p_).c_str(), nullptr);
        return true;
    }
};

// ---- capture objects ---------------------------------------------------------------

bool base64_decode(const std::string& in, std::vector<uint8_t>& out) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4) return false;
    out.clear();
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            const char c = in[i + k];
            // Padding is allowed only in the last two places of the last group. Once one '=' is
            // seen the rest of the group must be '=' as well, so "QQ==" passes and "QQ=A" does
            // not.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                pad++;
            } else if (pad) {
                return false;
            } else if ((v[k] = val(c)) < 0) {
                return false;
            }
        }
        // Four 6-bit values make 24 bits, of which each '=' drops one byte. "QUI=" gives 16, 20,
        // 8, 0, hence w = 0x414200, and with pad 1 the bytes 0x41 and 0x42 are written.
        const uint32_t w = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        out.push_back((uint8_t)(w >> 16));
        if (pad < 2) out.push_back((uint8_t)(w >> 8));
        if (pad < 1) out.push_back((uint8_t)w);
    }
    return true;
}

// Addresses are strings of exactly ten characters, "0x" and eight hex digits; JSON numbers are
// refused. A null pointer is accepted as input and fails, so the result of get() can be passed in
// unchecked.
bool parse_addr(const Json* j, uint32_t& out) {
    if (!j || j->kind != Json::Str) return false;
    const std::string& s = j->str;
    if (s.size() != 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    return parse_hex8(s.c_str() + 2, &out) == 1;
}

// What build_region needs of one capture object. load_addr keeps the segment bits it was captured
// with, and dispatch holds addresses in that same segment, in list order with repeats kept.
struct Capture {
    uint32_t load_addr = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> dispatch;
};

// Checks one capture object; false with the reason.
bool read_capture(const Json& o, Capture& c, std::string& why) {
    // Each failure assigns the reason and returns false through the comma operator. The capture
    // may be partly filled by then, so the caller must drop it.
    if (o.kind != Json::Obj) return why = "not an object", false;
    const Json* schema = o.get("schema");
    if (!schema || schema->kind != Json::Str || schema->str != "brevian overlay capture v2")
        return why = "schema is not \"brevian overlay capture v2\"", false;
    if (!parse_addr(o.get("load_addr"), c.load_addr)) return why = "load_addr is not \"0x%08X\"", false;
    const Json* size = o.get("size");
    // The range is tested before the casts because converting an out-of-range double to uint32_t
    // is undefined. The last comparison refuses fractions: 4.5 converts to 4, which differs from
    // 4.5. The upper bound is 2 MiB.
    if (!size || size->kind != Json::Num || size->num < 4 || size->num > 0x200000 || size->num != (double)(uint32_t)size->num)
        return why = "size is not a whole number of bytes within RAM", false;
    const uint32_t n = (uint32_t)size->num;
    const Json* b64 = o.get("bytes_b64");
    if (!b64 || b64->kind != Json::Str || !base64_decode(b64->str, c.bytes))
        return why = "bytes_b64 is not standard base64", false;
    if (c.bytes.size() != n)
        return why = "size " + std::to_string(n) + " differs from the decoded length " + std::to_string(c.bytes.size()),
               false;
    if ((c.load_addr & 3) || (n & 3)) return why = "load_addr or size is not word-aligned", false;
    // Dropping the top three bits gives the physical address, so 0x80010000 and 0xA0010000 both
    // become 0x00010000. Those three bits must be 4, 5 or 0, the cached, uncached and user views
    // of RAM.
    const uint32_t phys = c.load_addr & 0x1FFFFFFFu;
    const bool ram_seg = (c.load_addr >> 29) == 4 || (c.load_addr >> 29) == 5 || (c.load_addr >> 29) == 0;
    // phys is tested on its own before the sum; with n already limited to 0x200000, phys + n
    // cannot wrap around.
    if (!ram_seg || phys >= 0x200000u || phys + n > 0x200000u) return why = "the object lies outside RAM", false;
    // guard_bytes is optional and only validated; its value is not carried into the capture.
    if (const Json* guard = o.get("guard_bytes")) {
        if (guard->kind != Json::Num || guard->num < 0 || guard->num > n || guard->num != (double)(uint32_t)guard->num)
            return why = "guard_bytes is not a whole number of bytes within the object", false;
    }
    // The first two lists are required; the others, where present, follow
    // the same rules.
    for (const char* key : {"executed_pcs", "dispatch_entry_pcs", "function_entry_pcs", "seeds"}) {
        const Json* list = o.get(key);
        const bool required = std::strcmp(key, "executed_pcs") == 0 || std::strcmp(key, "dispatch_entry_pcs") == 0;
        if (!list && !required) continue;
        if (!list || list->kind != Json::Arr) return why = std::string(key) + " is not a list", false;
        for (const Json& e : list->arr) {
            uint32_t pc = 0;
            if (!parse_addr(&e, pc)) return why = std::string(key) + " holds an entry that is not \"0x%08X\"", false;
            const uint32_t pp = pc & 0x1FFFFFFFu;
            if ((pc & 3) || pp < phys || pp >= phys + n) {
                char t[96];
                std::snprintf(t, sizeof t, "%s: 0x%08X lies outside the object or is misaligned", key, pc);
                return why = t, false;
            }
            // Only the dispatch entries are kept; the other lists are checked and then dropped. An
            // entry is moved into the segment of load_addr: with load_addr 0x80010000, 0xA0010010
            // has pp 0x10010 and is stored as 0x80010010.
            if (std::strcmp(key, "dispatch_entry_pcs") == 0) c.dispatch.push_back(c.load_addr + (pp - phys));
        }
    }
    return true;
}

// ---- files -------------------------------------------------------------------------

bool mkdirs_private(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string p = path.substr(0, i);
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is also what mkdir reports when a plain file has the name, so the finished path is
    // checked to be a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins a relative path to the working folder without resolving links or dots. If the working
// folder cannot be read, the path comes back as it was given.
std::string absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return p;
    return std::string(cwd) + "/" + p;
}

// The manifest is parsed first because overlay_trust_open checks the library against it. The
// descriptor is wanted only as proof that the library was accepted and is closed at once. A
// manifest with man.n at zero does not count as present, so its region is built again.
bool already_present(const std::string& lib, const std::string& root) {
    OverlayManifest man;
    if (!overlay_manifest_parse_file(overlay_manifest_path(lib.c_str()).c_str(), &man)) return false;
    std::string why;
    const int fd = overlay_trust_open(lib.c_str(), root.c_str(), &man, &why);
    const bool ok = fd >= 0 && man.n > 0;
    if (fd >= 0) ::close(fd);
    overlay_manifest_free(&man);
    return ok;
}

struct Options {
    std::string captures, game_toml, include, out_dir, compiler, cc, tcc;
    bool cps = false;
};

int usage() {
    std::fprintf(stderr,
                 "usage: brevian_recomp overlays --captures FILE --game-toml FILE --runtime-include DIR --out-dir ROOT\n"
                 "                      [--cps] --compiler gcc|tcc [--cc PROG] [--tcc PROG]\n");
    return 2;
}

// The compiler's argument vector for a unit.
std::vector<std::string> compile_argv(const Options& o, const std::string& unit, const std::string& out) {
    if (o.compiler == "tcc") {
        // A tcc build takes no optimisation or visibility flags; --tcc replaces the program name
        // and --cc has no effect on it.
        const std::string prog = o.tcc.empty() ? "tcc" : o.tcc;
        return {prog, "-shared", "-fPIC", "-I", o.include, "-o", out, unit};
    }
    std::string prog = o.cc;
    if (prog.empty()) {
        // Without --cc, gcc is preferred and cc is the fallback. Each PATH folder is probed in
        // order, so "/usr/local/bin:/usr/bin" tries /usr/local/bin/gcc and then /usr/bin/gcc.
        // Empty entries, which a shell would read as the current folder, are passed over.
        prog = "gcc";
        const char* path = std::getenv("PATH");
        bool found = false;
        for (std::string rest = path ? path : ""; !found;) {
            const size_t c = rest.find(':');
            const std::string dir = rest.substr(0, c);
            if (!dir.empty() && ::access((dir + "/gcc").c_str(), X_OK) == 0) found = true;
            if (c == std::string::npos) break;
            rest = rest.substr(c + 1);
        }
        if (!found) prog = "cc";
    }
    // Hidden visibility keeps symbols that are not marked for export out of the library's dynamic
    // symbol table, so they cannot clash with those of other overlays.
    return {prog, "-O2", "-fPIC", "-shared", "-fvisibility=hidden", "-I", o.include, "-o", out, unit};
}

// Builds one region's library; 1 ok, 0 skipped, -1 failed.
int build_region(const Options& o, const std::string& tag_dir, const std::string& root, size_t index,
                 const Capture& c) {
    auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "brevian_recomp: %s: capture object %zu: %s\n", o.captures.c_str(), index, why.c_str());
        return -1;
    };
    const uint32_t phys = c.load_addr & 0x1FFFFFFFu;
    // The library's name depends on the physical address and the bytes alone, so the same code
    // captured through another segment maps to the same file, and changed bytes at the same
    // address get a new one.
    const uint32_t crc = crc32_compute(c.bytes.data(), c.bytes.size());
    const std::string name = overlay_cache_library_name(phys, crc);
    const std::string lib = tag_dir + "/" + name;
    if (already_present(lib, root)) return 0;
    // With no dispatch entries there are no seeds to start the analysis from, so the object is
    // counted as skipped and not as failed.
    if (c.dispatch.empty()) return 0;

    Input in;
    in.source = o.captures + " object " + std::to_string(index);
    in.bytes = c.bytes;
    in.image_base = 0x80000000u | phys;
    in.regions.push_back(Region{0, (uint32_t)c.bytes.size(), 0x80000000u | phys, phys});
    // Image base, region and seeds are all moved to the 0x80000000 segment together, so that a
    // seed falls inside the region whichever segment the capture used.
    for (uint32_t pc : c.dispatch) in.seeds.push_back(0x80000000u | (pc & 0x1FFFFFFFu));
    in.whole_image = false;
    in.strict = false;
    in.overlay = true;
    in.overlay_cps = o.cps;
    Output out;
    std::string err;
    if (!generate(in, "ovl", out, err)) return fail("generation failed: " + err);
    if (out.functions.empty()) return 0;

    std::string unit = out.full_c;
    // The id is hashed before overlay_pair_id is appended, since the function's text contains the
    // hash. The same number goes into the manifest's P line, which ties the library to its
    // manifest; hashing after the append would make the two impossible to reproduce from the
    // generated code.
    const uint64_t pair = psx_fnv1a64(unit.data(), unit.size());
    char pair_fn[128];
    std::snprintf(pair_fn, sizeof pair_fn, "PSX_OVL_EXPORT uint64_t overlay_pair_id(void) { return 0x%016llXull; }\n",
                  (unsigned long long)pair);
    unit += pair_fn;

    std::string manifest = "# brevian overlay provenance hosted-v1\n";
    char line[96];
    std::snprintf(line, sizeof line, "P %016llx\n", (unsigned long long)pair);
    manifest += line;
    // Each function gives an F line with its address and the CRC-32 of its own bytes, and an R
    // line with its address and length. For a region at 0x10000, a function from 0x80010020 to
    // 0x80010060 has off 0x20 and len 0x40, so its second line is "R 80010020 40".
    for (const OverlayFunction& f : out.functions) {
        const uint32_t lo = 0x80000000u | (f.entry & 0x1FFFFFFFu);
        const uint32_t off = (f.entry & 0x1FFFFFFFu) - phys, len = f.end - f.entry;
        if (len == 0 || off + len > c.bytes.size()) continue;
        std::snprintf(line, sizeof line, "F %08x %08x\nR %08x %x\n", lo, crc32_compute(c.bytes.data() + off, len), lo,
                      len);
        manifest += line;
    }

    char work[] = "/tmp/brevian_ovl_XXXXXX";
    if (!::mkdtemp(work)) return fail(std::string("cannot make a work folder: ") + std::strerror(errno));
    // Declared only once the folder exists, so every return below removes the unit and the folder.
    // rmdir needs the folder empty, so any further file written there must be unlinked here too.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            ::unlink((dir + "/unit.c").c_str());
            ::rmdir(dir.c_str());
        }
    } cleanup{work};
    const std::string unit_path = std::string(work) + "/unit.c";
    if (!psx_atomic_write_file(unit_path.c_str(), unit.data(), unit.size()))
        return fail("cannot write " + unit_path + ": " + std::strerror(errno));
    // The compiler writes into the cache folder itself, not the work folder, because rename cannot
    // cross file systems and /tmp may be another one. The process id keeps two runs building the
    // same region from writing to one file.
    const std::string tmp_lib = tag_dir + "/." + name + "." + std::to_string(::getpid()) + ".tmp";
    const std::vector<std::string> words = compile_argv(o, unit_path, tmp_lib);
    std::vector<const char*> argv;
    // argv points into the strings of words, which must stay alive and unchanged until the
    // compiler has finished.
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    std::unique_ptr<char[]> text(new char[kMaxCompilerOutput]);
    size_t text_len = 0;
    int code = -1;
    if (!psx_process_run(argv.data(), nullptr, text.get(), kMaxCompilerOutput, &text_len, &code)) {
        return fail("cannot start " + words[0] + ": " + std::strerror(errno));
    }
    if (code != 0) {
        ::unlink(tmp_lib.c_str());
        std::fwrite(text.get(), 1, text_len, stderr);
        return fail(words[0] + " failed (exit " + std::to_string(code) + ")");
    }
    ::chmod(tmp_lib.c_str(), 0700);
    const int fd = ::open(tmp_lib.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t digest[32];
    // The digest is taken from the finished file on disk. The later rename does not alter its
    // bytes, so the manifest's digest line describes the library under its final name.
    const bool dig = fd >= 0 && overlay_library_digest_fd(fd, digest);
    if (fd >= 0) ::close(fd);
    if (!dig) {
        ::unlink(tmp_lib.c_str());
        return fail("cannot read the compiled library " + tmp_lib);
    }
    char hex[65];
    psx_sha256_hex(digest, hex);
    manifest += std::string("# brevian overlay digest ") + hex + "\n";
    const std::string man_path = overlay_manifest_path(lib.c_str());
    // The manifest goes in before the library, and so does the resident marker below. The rename
    // comes last, so a new library's name appears only when the files that describe it are in
    // place.
    if (!psx_atomic_write_file(man_path.c_str(), manifest.data(), manifest.size())) {
        ::unlink(tmp_lib.c_str());
        return fail("cannot write " + man_path + ": " + std::strerror(errno));
    }
    if (phys < 0x10000u) {
        // sizeof counts the string's terminator, hence the minus one. With the suffix ".so" this
        // removes three characters, and the marker has the library's name ending in ".resident".
        const std::string marker = lib.substr(0, lib.size() - (sizeof(OVERLAY_LIB_SUFFIX) - 1)) + ".resident";
        const std::string t = std::string(OVERLAY_RESIDENT_TEXT) + "\n";
        if (!psx_atomic_write_file(marker.c_str(), t.data(), t.size())) {
            ::unlink(tmp_lib.c_str());
            return fail("cannot write " + marker + ": " + std::strerror(errno));
        }
    }
    if (::rename(tmp_lib.c_str(), lib.c_str()) != 0) {
        ::unlink(tmp_lib.c_str());
        return fail("cannot rename into " + lib + ": " + std::strerror(errno));
    }
    std::printf("PSX_SHARD_PUBLISHED %s\n", lib.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a reader would learn of this
    // library only much later, perhaps when the whole run ends.
    std::fflush(stdout);
    return 1;
}

}  // namespace

int run_overlays_mode(int argc, char** argv) {
    Options o;
    // Parsing starts at 2, past the program and mode names. An option that takes a value consumes
    // the next argument whatever it looks like; a missing value or an unknown option ends in the
    // usage text.
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        auto val = [&](std::string& dst) {
            if (i + 1 >= argc) return false;
            dst = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--captures") ok = val(o.captures);
        else if (a == "--game-toml") ok = val(o.game_toml);
        else if (a == "--runtime-include") ok = val(o.include);
        else if (a == "--out-dir") ok = val(o.out_dir);
        else if (a == "--compiler") ok = val(o.compiler);
        else if (a == "--cc") ok = val(o.cc);
        else if (a == "--tcc") ok = val(o.tcc);
        else if (a == "--cps") o.cps = true;
        else ok = false;
        if (!ok) return usage();
    }
    if (o.captures.empty() || o.game_toml.empty() || o.include.empty() || o.out_dir.empty() ||
        (o.compiler != "gcc" && o.compiler != "tcc"))
        return usage();
    const char* live = std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE");
    if (live && std::strcmp(live, "1") == 0) {
        // A live compile runs below the game and ends with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that exits after the prctl call. One that had
        // already gone shows as parent process 1, and the run stops here.
        if (::getppid() == 1) return 1;
        ::setpriority(PRIO_PROCESS, 0, 10);
    }

    std::string game_id;
    uint32_t config_hash = 0;
    try {
        const BrevianV4::GameConfig gc = BrevianV4::load_game_config(o.game_toml);
        game_id = gc.id;
        config_hash = BrevianV4::overlay_codegen_config_hash(gc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevian_recomp: %s\n", e.what());
        // A failure before any object is read still prints the result line, counted as one
        // failure, so a caller that reads that line gets an answer.
        std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
        return 1;
    }
    std::vector<uint8_t> text;
    std::string err;
    uint64_t size = 0;
    if (!psx::stat_regular_file(o.captures, &size, err) || size > kMaxStoreBytes ||
        !psx::read_regular_file(o.captures, kMaxStoreBytes, text, err)) {
        if (err.empty() || size > kMaxStoreBytes) err = "capture store over 64 MiB (" + std::to_string(size) + " bytes)";
        std::fprintf(stderr, "brevian_recomp: %s: %s\n", o.captures.c_str(), err.c_str());
        std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
        return 1;
    }
    Json doc;
    JsonReader reader((const char*)text.data(), (const char*)text.data() + text.size());
    if (!reader.parse(doc, err) || doc.kind != Json::Arr) {
        // err is empty when the text is valid JSON but its outermost value is not a list, which is
        // what selects the fallback message.
        std::fprintf(stderr, "brevian_recomp: %s: %s\n", o.captures.c_str(),
                     err.empty() ? "not a list of capture objects" : err.c_str());
        std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
        return 1;
    }
    const std::string root = absolute(o.out_dir);
    // The title id, the compiler's name and the hash of the code generation settings choose the
    // folder, so libraries are looked up among those built under the same settings.
    const std::string tag_dir = overlay_cache_tag_dir(root.c_str(), game_id.c_str(), o.compiler.c_str(), config_hash);
    unsigned ok = 0, failed = 0, skipped = 0;
    // An empty store creates no folders and ends with three zero counts and exit code 0. If the
    // folder cannot be made, every object counts as failed without being looked at.
    if (!doc.arr.empty() && !mkdirs_private(tag_dir)) {
        std::fprintf(stderr, "brevian_recomp: %s: cannot create the folder: %s\n", tag_dir.c_str(), std::strerror(errno));
        failed = (unsigned)doc.arr.size();
    } else {
        for (size_t i = 0; i < doc.arr.size(); i++) {
            // A fresh Capture for each object is required, because read_capture appends to
            // dispatch without clearing it. A bad object is reported with its zero-based index and
            // the loop goes on, so it does not hold up the others.
            Capture c;
            std::string why;
            if (!read_capture(doc.arr[i], c, why)) {
                std::fprintf(stderr, "brevian_recomp: %s: capture object %zu: %s\n", o.captures.c_str(), i, why.c_str());
                failed++;
                continue;
            }
            const int r = build_region(o, tag_dir, root, i, c);
            if (r > 0) ok++;
            else if (r == 0) skipped++;
            else failed++;
        }
    }
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", ok, failed, skipped);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
