#pragma once
// ModifierMask: a set of modifier flags in the bit layout of macOS event flags (shift 0x20000, control
// 0x40000, option 0x80000, command 0x100000, fn 0x800000). On Linux, option is Alt (AltGr included),
// command is Super and control is Ctrl; there is no fn key.

#include <cstdint>
#include <functional>

namespace pelm {

class ModifierMask {
public:
    static const ModifierMask shift;
    static const ModifierMask control;
    static const ModifierMask option;
    static const ModifierMask command;
    static const ModifierMask fn;

    // The five modifier bits; every other bit of an event-flags word is dropped by from().
    static constexpr std::uint64_t significantBits = 0x9E0000;

    constexpr ModifierMask() = default;
    // Keeps every bit of `raw`, as stored bindings are taken.
    constexpr explicit ModifierMask(std::uint64_t raw) : rawValue_(raw) {}

    // Keeps only the five modifier bits of an event-flags word: Caps Lock, the numeric-pad and help
    // flags and the left/right device bits are dropped, so both sides of a modifier give the same mask.
    static constexpr ModifierMask from(std::uint64_t flags) { return ModifierMask(flags & significantBits); }

    constexpr std::uint64_t rawValue() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    constexpr bool contains(ModifierMask other) const {
        return (rawValue_ & other.rawValue_) == other.rawValue_;
    }
    constexpr bool isSubset(ModifierMask of) const { return of.contains(*this); }
    constexpr bool isSuperset(ModifierMask of) const { return contains(of); }
    constexpr bool isDisjoint(ModifierMask with) const { return (rawValue_ & with.rawValue_) == 0; }

    constexpr ModifierMask unite(ModifierMask other) const {
        return ModifierMask(rawValue_ | other.rawValue_);
    }
    constexpr ModifierMask intersect(ModifierMask other) const {
        return ModifierMask(rawValue_ & other.rawValue_);
    }
    constexpr ModifierMask symmetricDifference(ModifierMask other) const {
        return ModifierMask(rawValue_ ^ other.rawValue_);
    }
    constexpr ModifierMask subtract(ModifierMask other) const {
        return ModifierMask(rawValue_ & ~other.rawValue_);
    }

    // Adds `member`; true when it was not all there before.
    constexpr bool insert(ModifierMask member) {
        const bool added = !contains(member);
        rawValue_ |= member.rawValue_;
        return added;
    }
    // Removes `member`; what of it was there.
    constexpr ModifierMask remove(ModifierMask member) {
        const ModifierMask removed = intersect(member);
        rawValue_ &= ~member.rawValue_;
        return removed;
    }
    // Adds `member`; what of it was already there.
    constexpr ModifierMask update(ModifierMask member) {
        const ModifierMask present = intersect(member);
        rawValue_ |= member.rawValue_;
        return present;
    }

    friend constexpr ModifierMask operator|(ModifierMask a, ModifierMask b) { return a.unite(b); }
    friend constexpr ModifierMask operator&(ModifierMask a, ModifierMask b) { return a.intersect(b); }
    friend constexpr ModifierMask operator^(ModifierMask a, ModifierMask b) {
        return a.symmetricDifference(b);
    }
    friend constexpr ModifierMask operator-(ModifierMask a, ModifierMask b) { return a.subtract(b); }
    friend constexpr bool operator==(ModifierMask, ModifierMask) = default;

private:
    std::uint64_t rawValue_ = 0;
};

inline constexpr ModifierMask ModifierMask::shift{0x20000};
inline constexpr ModifierMask ModifierMask::control{0x40000};
inline constexpr ModifierMask ModifierMask::option{0x80000};
inline constexpr ModifierMask ModifierMask::command{0x100000};
inline constexpr ModifierMask ModifierMask::fn{0x800000};

}  // namespace pelm

template <>
struct std::hash<pelm::ModifierMask> {
    std::size_t operator()(pelm::ModifierMask mask) const noexcept {
        return std::hash<std::uint64_t>{}(mask.rawValue());
    }
};
