/*
 * Builds byte strings from a generator seeded by the caller, so equal arguments give equal inputs
 * within one build.
 */
#include "tests/support/fuzz.h"

#include <random>

namespace support {

QList<QByteArray> random_inputs(int count, int max_len, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> len(0, max_len);
    std::uniform_int_distribution<int> byte(0, 255);
    QList<QByteArray> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        QByteArray b(len(rng), '\0');
        for (auto& c : b) c = static_cast<char>(byte(rng));
        out.append(b);
    }
    return out;
}

QList<QByteArray> mangled_inputs(const QList<QByteArray>& samples, int flips_per_sample,
                                 std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    QList<QByteArray> out;
    for (const QByteArray& s : samples) {
        // n runs up to the size itself, so the empty string and the unchanged sample are included:
        // 3 bytes give 4 prefixes.
        for (qsizetype n = 0; n <= s.size(); ++n) out.append(s.left(n));
        // An empty sample has no position to draw, and the range below would be 0 to -1.
        if (s.isEmpty()) continue;
        std::uniform_int_distribution<qsizetype> pos(0, s.size() - 1);
        for (int i = 0; i < flips_per_sample; ++i) {
            QByteArray m = s;
            // Cycles through 1, 2, 3, 4 and back to 1. A position may be drawn twice, so this is
            // the most bytes that change.
            const int flips = 1 + i % 4;
            for (int f = 0; f < flips; ++f) m[pos(rng)] = static_cast<char>(byte(rng));
            out.append(m);
        }
    }
    return out;
}

}  // namespace support
