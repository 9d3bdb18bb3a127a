// The cue-sheet image reader on untrusted sheet text, over a few small data files of its own
// (binary, a WAV, one whose size is not a whole number of sectors). Whatever the sheet says,
// laying out the disc, reading every sector and working out the disc id must end cleanly and
// never hand out bytes from outside the files.

#include "cd/CueImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string MakeFolder() {
    char name[] = "/tmp/trackmere-cuefuzz-XXXXXX";
    if (!::mkdtemp(name))
        std::abort();
    const std::string folder = name;
    auto write = [&](const char* file, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen((folder + '/' + file).c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            std::abort();
        std::fclose(f);
    };
    std::vector<uint8_t> bin(2352 * 12);
    for (size_t i = 0; i < bin.size(); ++i)
        bin[i] = uint8_t(i * 7 + i / 2352);
    write("a.bin", bin);
    write("odd.bin", std::vector<uint8_t>(bin.begin(), bin.begin() + 3000));
    std::vector<uint8_t> wav = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W',  'A', 'V',
                                'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,    1,   0,
                                2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,    0,   4,
                                0,   16,  0,    'd',  'a', 't', 'a',  0x20, 0x4B, 0,   0};
    wav.insert(wav.end(), bin.begin(), bin.begin() + 2352 * 8 + 32); // 8 sectors of data
    write("w.wav", wav);
    return folder;
}

uint32_t DigitSum(int32_t n) {
    uint32_t sum = 0;
    for (; n > 0; n /= 10)
        sum += uint32_t(n % 10);
    return sum;
}

} // namespace

// libcue keeps the parse tree of a sheet it refuses; that leak is its own, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcue.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = MakeFolder();
    TCueImage image;
    if (!image.Load(std::string(reinterpret_cast<const char*>(data), size), folder)) {
        if (image.Error().empty())
            __builtin_trap();
        return 0;
    }
    const TCueDisc& disc = image.Disc();
    if (disc.Tracks.empty() || disc.FirstTrack < 1 ||
        disc.FirstTrack + int(disc.Tracks.size()) - 1 > 99)
        __builtin_trap();
    int32_t previous = -1;
    uint32_t sum = 0;
    for (const TCueTrack& t : disc.Tracks) {
        if (t.Start <= previous || t.End < t.Start || t.End > disc.LeadOut)
            __builtin_trap();
        previous = t.Start;
        sum += DigitSum((t.Start + 150) / 75);
    }
    if (disc.LeadOut <= previous)
        __builtin_trap();
    volatile uint32_t id = (sum % 0xff) << 24 |
                           uint32_t((disc.LeadOut - disc.Tracks.front().Start) / 75) << 8 |
                           uint32_t(disc.Tracks.size());
    (void)id;

    // Every sector, 10 at a time as the rip thread reads, into a buffer of exactly that size
    // (AddressSanitizer sees any byte written past it); a read may fail, never overflow.
    std::vector<uint8_t> buffer;
    const int64_t end = std::min<int64_t>(disc.LeadOut + 10, 20000);
    for (int64_t s = 0; s < end; s += 10) {
        const int64_t count = std::min<int64_t>(10, end - s);
        buffer.assign(size_t(count * kCueSectorBytes), 0);
        image.Read(s, count, buffer.data());
    }
    image.Read(-5, 3, buffer.data());
    image.Read(disc.LeadOut - 1, 2, buffer.data());
    return 0;
}
