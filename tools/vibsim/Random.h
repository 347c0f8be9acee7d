#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace ostrel::vibsim {

// A seedable source of random numbers that gives the same sequence on every
// platform: the engine is fixed by the C++ standard and the distributions are
// our own. `stream` separates independent sequences drawn from one seed.
class Random {
public:
    Random(std::uint64_t seed, std::uint64_t stream)
        : m_engine(Mix(seed ^ Mix(stream + 1)))
    {
    }

    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    // Uniform in [0, bound); bound must be positive.
    std::uint64_t Below(std::uint64_t bound) { return m_engine() % bound; }
    bool Chance(double probability) { return Uniform() < probability; }

    // Standard normal, by the Box-Muller transform.
    double Normal()
    {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        const double u = 1.0 - Uniform(); // (0, 1]: the logarithm stays finite
        const double v = Uniform();
        const double radius = std::sqrt(-2.0 * std::log(u));
        m_spare = radius * std::sin(2.0 * std::numbers::pi * v);
        m_hasSpare = true;
        return radius * std::cos(2.0 * std::numbers::pi * v);
    }

private:
    // The SplitMix64 finaliser: spreads nearby seeds far apart.
    static std::uint64_t Mix(std::uint64_t value)
    {
        value += 0x9E3779B97F4A7C15ull;
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
        return value ^ (value >> 31);
    }

    std::mt19937_64 m_engine;
    double m_spare { 0.0 };
    bool m_hasSpare { false };
};

}
