// The launcher's byte-exact helpers: its hashes, the IPS, IPS32 and BPS
// appliers, the blank memory card and the UDP port and endpoint helpers.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/launcher/launcher_hash.h"
#include "brevian/launcher/launcher_memcard.h"
#include "brevian/launcher/launcher_net.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the launcher's hashes, patch appliers, memory card image and UDP helpers against exact
// bytes, numbers and return codes. Small builders assemble patches in memory, and apply_patch runs
// one of them, checks that the source is untouched and takes over the result. The hashes are
// compared with fixed digests and with the system's sha1sum and sha256sum. The card and hash tests
// work in a temporary folder they remove at the end, while the UDP tests bind real ports on the
// machine and need those ports to be free.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string temp_dir() {
    char tmpl[] = "/tmp/launcher_tools_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

// A file that cannot be opened gives an empty result, the same as an empty file, so callers check
// the size or the content.
Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), (std::streamsize)b.size());
}

// Collects everything the command prints, however many lines, and gives an empty string when it
// cannot be started. A failed command therefore shows up as a digest mismatch.
std::string run_line(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

std::string sha1_hex(const Bytes& b) {
    uint8_t d[20];
    // Forty hex digits and the terminating zero.
    char hex[41];
    kilnworth_sha1_compute(b.data(), b.size(), d);
    kilnworth_sha1_hex(d, hex);
    return hex;
}

std::string sha256_hex(const Bytes& b) {
    uint8_t d[32];
    char hex[65];
    kilnworth_sha256_compute(b.data(), b.size(), d);
    kilnworth_sha256_hex(d, hex);
    return hex;
}

// ---- hashes ----

TEST(LauncherHash, KnownValues) {
    // These nine digits are the customary check input for CRC-32.
    EXPECT_EQ(kilnworth_crc32_compute(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(kilnworth_crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(sha1_hex(bytes_of("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The padding boundaries (55, 56, 64) and a long buffer, against coreutils.
TEST(LauncherHash, MatchesCoreutils) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    // 55 bytes still share one 64-byte block with the padding byte and the 8-byte length, as 55 +
    // 1 + 8 = 64; from 56 on a second block is needed.
    for (size_t n : {size_t(0), size_t(55), size_t(56), size_t(64), size_t(1000000)}) {
        Bytes b(n);
        for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 7 + 3);
        const std::string f = dir + "/data";
        write_file(f, b);
        // The tool prints the digest first and the file name after it, so only the first 40
        // characters are compared.
        EXPECT_EQ(run_line("sha1sum " + f).substr(0, 40), sha1_hex(b)) << n << " bytes";
        EXPECT_EQ(run_line("sha256sum " + f).substr(0, 64), sha256_hex(b)) << n << " bytes";
        std::remove(f.c_str());
    }
    rmdir(dir.c_str());
}

// ---- IPS and IPS32 ----

void be(Bytes& b, uint64_t v, int n) {
    // Appends the low n bytes of v with the highest first, the order IPS uses for offsets and
    // sizes: 0x10 in three bytes becomes 00 00 10.
    for (int i = n - 1; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

struct Applied {
    bool ok;
    Bytes out;
};

// Runs the applier for whichever format the patch's magic names. An empty source goes in as a null
// pointer. On success the output belongs to the caller and is released with free after copying; on
// failure the pointer must still be null.
Applied apply_patch(const Bytes& src, const Bytes& patch) {
    uint8_t* data = nullptr;
    size_t len = 0;
    const Bytes before = src;
    const bool ok = rom_patch_apply(src.empty() ? nullptr : src.data(), src.size(), patch.data(), patch.size(), &data, &len);
    EXPECT_EQ(src, before) << "the source changed";
    Applied a{ok, {}};
    if (ok) a.out.assign(data, data + len);
    if (ok) std::free(data);
    else EXPECT_EQ(data, nullptr);
    return a;
}

TEST(LauncherIps, Table) {
    struct Case {
        const char* label;
        Bytes src;
        Bytes patch;
        bool ok;
        Bytes want;
    };
    // Joins the magic, the records and, unless eof is false, the end marker. IPS32 has its own
    // magic and the marker EEOF.
    auto ips = [](std::initializer_list<Bytes> records, bool eof = true, bool ips32 = false) {
        Bytes p = bytes_of(ips32 ? "IPS32" : "PATCH");
        for (const Bytes& r : records) p.insert(p.end(), r.begin(), r.end());
        if (eof) {
            const Bytes t = bytes_of(ips32 ? "EEOF" : "EOF");
            p.insert(p.end(), t.begin(), t.end());
        }
        return p;
    };
    // A plain record is the offset, a two-byte size and the data. olen is 4 for IPS32, whose
    // offsets are one byte longer.
    auto rec = [](uint64_t off, Bytes data, int olen = 3) {
        Bytes r;
        be(r, off, olen);
        be(r, data.size(), 2);
        r.insert(r.end(), data.begin(), data.end());
        return r;
    };
    // A size of 0 marks a run: a two-byte count and a single fill byte follow in place of data.
    auto run = [](uint64_t off, uint16_t count, uint8_t fill, int olen = 3) {
        Bytes r;
        be(r, off, olen);
        be(r, 0, 2);
        be(r, count, 2);
        r.push_back(fill);
        return r;
    };
    // Writing four bytes at 0x10 of an empty source fills the gap before them with zeros, giving
    // 16 + 4 = 20 bytes.
    Bytes grown(20, 0);
    grown[16] = 1, grown[17] = 2, grown[18] = 3, grown[19] = 4;
    Bytes truncated = ips({rec(1, {9, 9, 9})}, false);
    truncated.pop_back();  // the record's last data byte is missing
    // One byte at offset 0xFFFFFE makes the output 0xFFFFFF bytes long, zero up to the last.
    Bytes big(0xFFFFFF, 0);
    big.back() = 7;
    Bytes past_run = ips({run(0, 4, 1)}, false);
    past_run.pop_back();  // the run record lacks its fill byte
    // A record may reach past the end and lengthen the output: a run of 3 at offset 2 of 4 bytes
    // ends at 5. One that stays inside keeps the length, since IPS output is never shorter than
    // its source here.
    const Case cases[] = {
        {"4 bytes at 0x10 of an empty source", {}, ips({rec(0x10, {1, 2, 3, 4})}), true, grown},
        {"a run of 3 x 0xAA at 2 of 4 bytes", {1, 2, 3, 4}, ips({run(2, 3, 0xAA)}), true, {1, 2, 0xAA, 0xAA, 0xAA}},
        {"no EOF after the last record", {1, 2, 3, 4}, ips({rec(1, {7})}, false), true, {1, 7, 3, 4}},
        {"bytes after EOF ignored", {1, 2}, [&] { Bytes p = ips({rec(0, {5})}); be(p, 1, 3); return p; }(), true, {5, 2}},
        {"a record inside keeps the length", {1, 2, 3, 4, 5}, ips({rec(1, {8, 8})}), true, {1, 8, 8, 4, 5}},
        {"data cut short", {1, 2, 3, 4}, truncated, false, {}},
        {"a run without its fill byte", {1, 2, 3, 4}, past_run, false, {}},
        {"a size without its second byte", {1}, bytes_of(std::string("PATCH\0\0\1\0", 9)), false, {}},
        {"IPS32 record", {0, 0, 0, 0}, ips({rec(2, {6}, 4)}, true, true), true, {0, 0, 6, 0}},
        {"IPS32 record at 0xFFFFFF00 over the cap", {1}, ips({rec(0xFFFFFF00u, {1}, 4)}, true, true), false, {}},
        {"a classic record at the last offset", {}, ips({rec(0xFFFFFE, {7})}), true, big},
        {"unknown magic", {1}, bytes_of("PATCX\0\0\0EOF"), false, {}},
        {"too short for a terminator", {1}, bytes_of("PATCHEO"), false, {}},
    };
    for (const Case& c : cases) {
        const Applied a = apply_patch(c.src, c.patch);
        EXPECT_EQ(a.ok, c.ok) << c.label;
        if (a.ok && c.ok) {
            // Compared as a bool so that a mismatch prints the size and not the contents, which
            // run to 16 MB in one case.
            EXPECT_TRUE(a.out == c.want) << c.label << ": " << a.out.size() << " bytes";
        }
    }
}

TEST(LauncherIps, DetectFormat) {
    // Only the leading magic decides the format. What follows it is not looked at, and a magic cut
    // short is unknown.
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("PATCHx"), 6), IPS_PATCH_CLASSIC);
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("IPS32"), 5), IPS_PATCH_IPS32);
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("BPS1"), 4), IPS_PATCH_BPS);
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("PATC"), 4), IPS_PATCH_UNKNOWN);
    EXPECT_EQ(ips_detect_format(nullptr, 0), IPS_PATCH_UNKNOWN);
    uint8_t* out = nullptr;
    size_t len = 0;
    const uint8_t p[] = "PATCHEOF";
    // A null source is refused when it claims a length and accepted when the length is 0.
    EXPECT_FALSE(ips_apply(nullptr, 3, p, 8, &out, &len)) << "a null source with a length";
    EXPECT_FALSE(ips_apply(nullptr, 0, p, 8, nullptr, &len));
    EXPECT_TRUE(ips_apply(nullptr, 0, p, 8, &out, &len));
    // A patch without records is valid and leaves an empty source empty.
    EXPECT_EQ(len, 0u);
    std::free(out);
}

// ---- BPS ----

void num(Bytes& b, uint64_t v) {
    // Writes a BPS number, seven bits at a time with the lowest first; the top bit marks the last
    // byte. The decrement after each continued byte gives every value a single encoding: 127
    // becomes FF, and 128 becomes 00 80.
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (v == 0) {
            b.push_back(0x80 | x);
            return;
        }
        b.push_back(x);
        v--;
    }
}

void le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// A patch with the given body (commands) and correct checksums.
Bytes bps(const Bytes& src, uint64_t target_size, const Bytes& body, const Bytes& target, uint64_t src_size_field = ~0ull) {
    // The header holds both sizes and an empty metadata block. src_size_field replaces the true
    // source size when a test needs a header that disagrees with its source; the default stands
    // for the true size.
    Bytes p = bytes_of("BPS1");
    num(p, src_size_field == ~0ull ? src.size() : src_size_field);
    num(p, target_size);
    num(p, 0);
    p.insert(p.end(), body.begin(), body.end());
    le32(p, crc32_compute(src.data(), src.size()));
    le32(p, crc32_compute(target.data(), target.size()));
    // The patch checksum covers all bytes before it, the other two checksums included, so it has
    // to be computed and added last.
    le32(p, crc32_compute(p.data(), p.size()));
    return p;
}

const Bytes kSrc = bytes_of("ABCDEFGH");
const Bytes kTarget = bytes_of("ABCDxyxyxyGH");

// SourceRead 4, TargetRead "xy", TargetCopy 4 from 4 (overlapping its own
// output), SourceCopy 2 from 6.
Bytes good_body() {
    Bytes b;
    // A command holds the length less one above its two action bits, so 3 << 2 means four bytes.
    num(b, (3 << 2) | 0);
    num(b, (1 << 2) | 1);
    b.push_back('x');
    b.push_back('y');
    num(b, (3 << 2) | 3);
    // The lowest bit of a copy offset is its sign, so 4 << 1 means plus 4. Output stands at 6 by
    // then: the copy reads "xy" from 4 and goes on into the bytes it has just written, giving
    // "xyxy".
    num(b, 4 << 1);
    num(b, (1 << 2) | 2);
    // Takes "GH" from the source and completes 4 + 2 + 4 + 2 = 12 bytes.
    num(b, 6 << 1);
    return b;
}

TEST(LauncherBps, HandBuiltPatchApplies) {
    const Applied a = apply_patch(kSrc, bps(kSrc, kTarget.size(), good_body(), kTarget));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(std::string(a.out.begin(), a.out.end()), "ABCDxyxyxyGH");
}

TEST(LauncherBps, AnyFlippedByteFails) {
    const Bytes p = bps(kSrc, kTarget.size(), good_body(), kTarget);
    for (size_t i = 0; i < p.size(); i++) {
        Bytes q = p;
        // CRC-32 detects any single changed bit, so the flip is caught even where the commands
        // would still decode, and also when it lands in a checksum.
        q[i] ^= 0x01;
        uint8_t* out = nullptr;
        size_t len = 0;
        EXPECT_FALSE(bps_apply(kSrc.data(), kSrc.size(), q.data(), q.size(), &out, &len)) << "byte " << i;
    }
}

// Malformed patches whose checksums are right: each must be refused by the
// decoder itself.
TEST(LauncherBps, MalformedTable) {
    struct Case {
        const char* label;
        Bytes src;
        Bytes patch;
    };
    // Encodes the numbers in order and then appends the tail as raw bytes, which serves as
    // TargetRead data.
    auto body = [](std::initializer_list<uint64_t> nums, const Bytes& tail = {}) {
        Bytes b;
        for (uint64_t v : nums) num(b, v);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    Bytes trailing = good_body();
    // 0x80 encodes 0, one more SourceRead of a single byte, after the target is already full.
    trailing.push_back(0x80);
    // None of the eleven bytes has the top bit set, so the number does not end within them.
    Bytes overlong(11, 0x00);
    const Bytes other_src = bytes_of("ABCDEFG");
    // Each row breaks one rule. Reading 10 bytes from a source of 8 runs past its end, and the
    // copy offset (1 << 1) | 1 is minus 1, before its start. In the last row the commands decode
    // to "ABCD" but the stored checksum is that of "ABCE".
    const Case cases[] = {
        {"a source of another size", other_src, bps(other_src, 12, good_body(), kTarget, kSrc.size())},
        {"a source of the right size but other bytes", bytes_of("ABCDEFGX"), bps(kSrc, 12, good_body(), kTarget)},
        {"TargetRead past the footer", kSrc, bps(kSrc, 8, body({(7 << 2) | 1}, bytes_of("xyz")), kSrc)},
        {"a command longer than the target", kSrc, bps(kSrc, 4, body({(7 << 2) | 0}), bytes_of("ABCD"))},
        {"SourceRead past the source", kSrc, bps(kSrc, 10, body({(9 << 2) | 0}), bytes_of("ABCDEFGHAA"))},
        {"SourceCopy before the source", kSrc, bps(kSrc, 2, body({(1 << 2) | 2, (1 << 1) | 1}), bytes_of("AB"))},
        {"bytes left before the footer", kSrc, bps(kSrc, kTarget.size(), trailing, kTarget)},
        {"a number of 11 bytes", kSrc, bps(kSrc, 1, overlong, bytes_of("A"))},
        {"a target above the cap", kSrc, bps(kSrc, 512ull << 20, body({(0 << 2) | 0}), bytes_of("A"))},
        {"a wrong target checksum", kSrc, bps(kSrc, 4, body({(3 << 2) | 0}), bytes_of("ABCE"))},
    };
    for (const Case& c : cases) {
        const Applied a = apply_patch(c.src, c.patch);
        EXPECT_FALSE(a.ok) << c.label;
    }
    // A TargetCopy from the output position fails; one byte behind it
    // applies, repeating that byte.
    Bytes tc = body({(3 << 2) | 0, (1 << 2) | 1}, bytes_of("xy"));
    num(tc, (1 << 2) | 3);
    // Six bytes are written so far, so offset 6 names a byte that does not exist yet.
    num(tc, 6 << 1);
    EXPECT_FALSE(apply_patch(kSrc, bps(kSrc, 8, tc, bytes_of("ABCDxyxy"))).ok);
    Bytes tc_ok = body({(3 << 2) | 0, (1 << 2) | 1}, bytes_of("xy"));
    num(tc_ok, (1 << 2) | 3);
    // Offset 5 is the "y" just written; the second byte is read from 6, where the first copy has
    // put another "y".
    num(tc_ok, 5 << 1);
    const Applied ok = apply_patch(kSrc, bps(kSrc, 8, tc_ok, bytes_of("ABCDxyyy")));
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(std::string(ok.out.begin(), ok.out.end()), "ABCDxyyy");
}

// ---- the blank memory card ----

constexpr const char* kCardSha256 = "7706c7d43edaf8cb7618e574f03457105153e3bdc196db803a600ad96a8f58e8";

// Spot checks name the place of a mistake in the layout, and the hash then covers the whole image.
TEST(LauncherMemcard, BlankImage) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/card.mcd";
    ASSERT_EQ(kilnworth_memcard_format_file(path.c_str()), 0);
    const Bytes b = read_file(path);
    ASSERT_EQ(b.size(), 131072u);
    EXPECT_EQ(b[0], 'M');
    EXPECT_EQ(b[1], 'C');
    // 8064 is 63 * 128, the last 128-byte frame of the first 8 KiB block, which carries the same
    // mark as the first frame.
    EXPECT_EQ(b[8064], 'M');
    EXPECT_EQ(b[8065], 'C');
    EXPECT_EQ(b[128], 0xA0);
    // The last byte of a frame is the XOR of the bytes before it; for this free directory entry
    // that comes to 0xA0 again.
    EXPECT_EQ(b[255], 0xA0);
    for (int i = 2048; i <= 2051; i++) EXPECT_EQ(b[i], 0xFF) << i;
    EXPECT_EQ(b[2175], 0x00);
    EXPECT_EQ(sha256_hex(b), kCardSha256);
    EXPECT_EQ(kilnworth_crc32_compute(b.data(), b.size()), 0xB4500DA7u);

    // Over an existing, larger file: replaced whole.
    write_file(path, Bytes(200000, 0x55));
    ASSERT_EQ(kilnworth_memcard_format_file(path.c_str()), 0);
    EXPECT_TRUE(read_file(path) == b);

    EXPECT_EQ(kilnworth_memcard_format_file(""), -1);
    EXPECT_EQ(kilnworth_memcard_format_file(nullptr), -1);
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

// A card in a folder the writer may not write to is left as it was, and no
// temporary file stays behind. The write runs in a child that gives up root
// (root would write anyway).
TEST(LauncherMemcard, ReadOnlyFolderKeepsTheOldCard) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/card.mcd";
    Bytes old(131072);
    // A pattern unlike a blank card, so even a partial write would show.
    for (size_t i = 0; i < old.size(); i++) old[i] = (uint8_t)(i * 13);
    write_file(path, old);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights for the cleanup.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        // _exit skips the exit handlers and buffers inherited from the test program. The status is
        // 0 when the write failed as it should.
        _exit(kilnworth_memcard_format_file(path.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write into a read-only folder did not fail (90: could not drop root)";
    EXPECT_TRUE(read_file(path) == old);
    int entries = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) entries++;
        closedir(d);
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left";
    // Without write permission on the folder the card could not be removed from it.
    chmod(dir.c_str(), 0755);
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

// ---- UDP ports and endpoints ----

int hold_udp(int port) {
    // Binds a UDP port on all addresses and returns the socket, which holds the port until the
    // caller closes it. The result is -1 when the port is taken or no socket can be made.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(LauncherUdp, BusyPortsAreSkipped) {
    const int a = hold_udp(7778), b = hold_udp(7779);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(launcher_udp_port_available(7778), 0);
    char out[32];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
    // 7778 and 7779 are held above, so the search moves on to the next port.
    EXPECT_STREQ(out, "0.0.0.0:7780");
    // The text needs only 13 bytes with its end, yet 15 is refused: the helper asks for a fixed
    // minimum that does not depend on the port found.
    EXPECT_EQ(launcher_udp_prepare_guest_bind(out, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
    close(a);
    close(b);
    EXPECT_EQ(launcher_udp_port_available(7778), 1) << "the probe must not keep the port";

    const int top = hold_udp(65535);
    ASSERT_GE(top, 0);
    // Eight tries are allowed, but the search stops at the highest port and does not wrap round.
    EXPECT_EQ(launcher_udp_find_free_port(65535, 8), -1) << "nothing past 65535 is tried";
    close(top);
    EXPECT_EQ(launcher_udp_find_free_port(65535, 8), 65535);
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
}

TEST(LauncherUdp, EndpointTable) {
    // The port is what follows the last colon, so "::1:9000" gives 9000. A missing, zero, negative
    // or too large port gives the default 7777.
    const struct {
        const char* endpoint;
        int port;
    } ports[] = {
        {"host:", 7777}, {"host:70000", 7777}, {"host:8000", 8000}, {nullptr, 7777}, {"", 7777},
        {"host", 7777},  {"host:0", 7777},     {"::1:9000", 9000},  {"1.2.3.4:-5", 7777},
    };
    for (const auto& c : ports) EXPECT_EQ(launcher_endpoint_port(c.endpoint), c.port) << (c.endpoint ? c.endpoint : "(null)");

    // Longer than the host part the helper keeps: the result is cut to 63 characters before the
    // port is added.
    const std::string long_host(70, 'h');
    // "myhost:8000" takes 11 characters and the end, so a capacity of 12 is enough and 9 is not. A
    // refused call leaves the text as it was, and an empty host becomes 0.0.0.0.
    const struct {
        const char* endpoint;
        size_t cap;
        int port;
        int result;
        std::string want;
    } sets[] = {
        {":1234", 64, 7777, 0, "0.0.0.0:7777"},
        {"", 64, 7777, 0, "0.0.0.0:7777"},
        {"myhost", 64, 9000, 0, "myhost:9000"},
        {"fe80::1:5", 64, 6000, 0, "fe80::1:6000"},
        {"myhost:1", 64, 0, -1, "myhost:1"},
        {"myhost:1", 64, 65536, -1, "myhost:1"},
        {"myhost:1", 3, 80, -1, "myhost:1"},
        {"myhost:1", 9, 8000, -1, "myhost:1"},
        {"myhost:1", 12, 8000, 0, "myhost:8000"},
        {long_host.c_str(), 128, 5, 0, std::string(63, 'h') + ":5"},
    };
    for (const auto& c : sets) {
        // The real buffer is larger than the capacity passed on, so the small capacities can be
        // tried with the full text in place.
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", c.endpoint);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.cap, c.port), c.result) << c.endpoint;
        EXPECT_EQ(std::string(buf), c.want) << c.endpoint;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

}  // namespace
