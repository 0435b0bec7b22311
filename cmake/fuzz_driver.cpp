// Stand-alone driver for fuzz targets in builds without libFuzzer: replays every
// file of the corpus folders given on the command line, then feeds a fixed
// number of pseudo-random inputs (mutations of the corpus and random bytes).
// A crash or sanitizer report fails the test like it would under libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        for (auto &e : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    for (auto &c : corpus)
        LLVMFuzzerTestOneInput(c.data(), c.size());

    std::mt19937 rng(12345);
    const int nRuns = 20000;
    for (int n = 0; n < nRuns; ++n) {
        std::vector<uint8_t> buf;
        if (!corpus.empty() && (rng() & 1)) {
            buf = corpus[rng() % corpus.size()];
            int nEdits = 1 + rng() % 8;
            for (int k = 0; k < nEdits; ++k) {
                switch (rng() % 4) {
                case 0: if (!buf.empty()) buf[rng() % buf.size()] = (uint8_t)rng(); break;
                case 1: buf.insert(buf.begin() + (buf.empty() ? 0 : rng() % buf.size()), (uint8_t)rng()); break;
                case 2: if (!buf.empty()) buf.erase(buf.begin() + rng() % buf.size()); break;
                case 3: if (!buf.empty()) buf.resize(rng() % buf.size()); break;
                }
            }
        } else {
            buf.resize(rng() % 512);
            for (auto &b : buf)
                b = (uint8_t)rng();
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("fuzz driver: %zu corpus inputs, %d generated inputs, no crash\n", corpus.size(), nRuns);
    return 0;
}
