#pragma once
// Inputs for the parser robustness tests: random byte strings and every prefix of
// real samples, with a fixed seed so a failure repeats.

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace support {

// count random byte strings of 0..max_len bytes.
QList<QByteArray> random_inputs(int count, int max_len, std::uint32_t seed = 12345);

// Every prefix of each sample, plus copies of each with random bytes flipped.
QList<QByteArray> mangled_inputs(const QList<QByteArray>& samples, int flips_per_sample = 200,
                                 std::uint32_t seed = 777);

}  // namespace support
