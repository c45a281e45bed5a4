// The second reading of room frames. simdjson holds no whole number past 64 bits: a frame it
// refuses for one is read again by the exact reader. This measures what that costs against the
// same frame with a number simdjson reads (the floor), in the same run:
//   - the corpus's frames, each with one more member first: a whole number past 64 bits (20 and
//     400 digits), a malformed number, or (the floor) a small one; processor time of this thread,
//     the variants interleaved chunk by chunk;
//   - large frames of a few shapes, each with a number past 64 bits, against the same frame with a
//     small number: processor time, and the exact reading's peak memory (the rise of the
//     resident-memory high-water mark, reset before the reading).
//
//   bench_exact_reading <corpus.jsonl> [frames] [rounds]

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "core/messages/frame_view.h"

using namespace roomcore;
using namespace bench;

namespace {

// Processor time of the calling thread.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The frame `json` (a map) with `member` first.
std::string with_member(const std::string& json, const std::string& member) {
    std::string out = "{" + member;
    if (json != "{}")
        out += ',';
    out.append(json, 1);
    return out;
}

// Resident memory now and its high-water mark, in KB.
long resident_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::atol(line.c_str() + std::string_view(field).size());
    }
    return -1;
}

void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Variant {
    const char* name;
    std::string member;
    std::vector<std::string> frames;
    std::vector<double> seconds;  // per round
    std::size_t read = 0;
};

void small_frames(const std::vector<std::string>& corpus, int rounds) {
    std::vector<Variant> variants = {
        {"small number (floor)", R"("wide":9)", {}, {}, 0},
        {"20-digit number", R"("wide":99999999999999999999)", {}, {}, 0},
        {"400-digit number", "\"wide\":9" + std::string(399, '7'), {}, {}, 0},
        {"malformed number", R"("wide":01)", {}, {}, 0},
        {"misspelt word", R"("wide":tru)", {}, {}, 0},
    };
    for (Variant& v : variants) {
        for (const std::string& frame : corpus)
            v.frames.push_back(with_member(frame, v.member));
    }
    constexpr std::size_t kChunk = 5000;
    FrameParser parser;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> spent(variants.size(), 0.0);
        for (std::size_t from = 0; from < corpus.size(); from += kChunk) {
            const std::size_t to = std::min(corpus.size(), from + kChunk);
            for (std::size_t k = 0; k < variants.size(); ++k) {
                // Each chunk starts with another variant, so none always finds the cache warm.
                const std::size_t j = (k + from / kChunk) % variants.size();
                Variant& v = variants[j];
                const double start = thread_seconds();
                for (std::size_t i = from; i < to; ++i) {
                    try {
                        parse_frame(parser, v.frames[i]);
                        ++v.read;
                    } catch (const std::exception&) {
                    }
                }
                spent[j] += thread_seconds() - start;
            }
        }
        for (std::size_t k = 0; k < variants.size(); ++k)
            variants[k].seconds.push_back(spent[k]);
    }
    std::printf("corpus frames (%zu, medians of %d rounds, processor time):\n", corpus.size(),
                rounds);
    for (const Variant& v : variants) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < v.seconds.size(); ++r)
            ratios.push_back(v.seconds[r] / variants[0].seconds[r]);
        const Rounds ratio = rounds_of(ratios);
        const Rounds s = rounds_of(v.seconds);
        std::printf("  %-22s %8.2f us a frame  %6.1fx the floor (%.1f to %.1f)  read %zu\n", v.name,
                    1e6 * s.median / static_cast<double>(corpus.size()), ratio.median, ratio.low,
                    ratio.high, v.read / static_cast<std::size_t>(rounds));
        if (&v != &variants[0]) {
            std::printf("= second reading, corpus frames with a %s: %.1fx the cost of the first\n",
                        v.name, ratio.median);
        }
    }
}

// A frame of about 16 MB: `items` of `item` in a list, or a map of `items` members named by
// their ordinal, with a last item or member of `number`.
std::string large_frame(bool map, std::size_t items, const std::string& item,
                        const std::string& number) {
    std::string s = map ? "{" : "[";
    char name[32];
    for (std::size_t i = 0; i < items; ++i) {
        if (map) {
            std::snprintf(name, sizeof name, "\"m%07zu\":", i);
            s += name;
        }
        s += item;
        s += ',';
    }
    s += map ? "\"n\":" : "";
    s += number;
    s += map ? "}" : "]";
    return s;
}

void large_frames() {
    struct Shape {
        const char* name;
        bool map;
        std::size_t items;
        const char* item;
        std::string number;  // past 64 bits
    };
    const Shape shapes[] = {
        {"5.5 million empty maps", false, 5500000, "{}", "99999999999999999999"},
        {"a million members", true, 1000000, "0", "9" + std::string(399, '7')},
        {"a million short texts", false, 1000000, "\"abcdefghijklm\"", "99999999999999999999"},
        {"250,000 members", true, 250000, "0", "9" + std::string(399, '7')},
        {"250,000 short texts", false, 250000, "\"abcdefghijklm\"", "99999999999999999999"},
    };
    std::printf(
        "large frames (processor time, the least of 3 readings once the parser has read "
        "both; memory: the rise of the peak during the first exact reading):\n");
    const auto read = [](FrameParser& parser, const std::string& frame) {
        try {
            parse_frame(parser, frame);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    for (const Shape& shape : shapes) {
        const std::string floor_frame = large_frame(shape.map, shape.items, shape.item, "9");
        const std::string wide_frame =
            large_frame(shape.map, shape.items, shape.item, shape.number);
        FrameParser parser;
        read(parser, floor_frame);
        const long before = resident_kb("VmRSS:");
        reset_peak_memory();
        const bool wide_read = read(parser, wide_frame);
        const long wide_kb = resident_kb("VmHWM:") - before;
        parse_frame(parser, "{}");  // lets go of the exact reader's value
        double seconds[2] = {1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < 2; ++k) {
                const double start = thread_seconds();
                read(parser, k == 0 ? floor_frame : wide_frame);
                seconds[k] = std::min(seconds[k], thread_seconds() - start);
                parse_frame(parser, "{}");
            }
        }
        std::printf(
            "= %.1f MB frame of %s and a %zu-digit number: %s in %.3f s (%.1fx the "
            "floor's %.3f s), +%ld MB\n",
            static_cast<double>(wide_frame.size()) / 1e6, shape.name, shape.number.size(),
            wide_read ? "read" : "refused", seconds[1], seconds[1] / seconds[0], seconds[0],
            wide_kb / 1024);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus.jsonl> [frames] [rounds]\n", argv[0]);
        return 2;
    }
    const std::size_t most = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 100000;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    std::vector<std::string> corpus;
    {
        std::ifstream in(argv[1]);
        std::string line;
        while (corpus.size() < most && std::getline(in, line)) {
            if (line.size() >= 2 && line.front() == '{')
                corpus.push_back(line);
        }
    }
    small_frames(corpus, rounds);
    large_frames();
    return 0;
}
