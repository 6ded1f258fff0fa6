#include "store/IdIndex.h"

#include "platform/Stripes.h"

#include <QHashFunctions>
#include <QHashSeed>

#include <algorithm>
#include <bit>

namespace ostrel {

namespace {

// Seeded per process as Qt's own hashes are, so ids made to collide cannot be planted in a library.
size_t hashOf(QStringView id) {
    return qHash(id, QHashSeed::globalSeed());
}

uint32_t tagOf(size_t hash) {
    return uint32_t(uint64_t(hash) >> 32);
}

// Ids are ASCII as a rule: one that fits is widened into `wide` and looked up without building a text.
constexpr size_t widenedLongest = 64;
bool widenAscii(std::string_view utf8, char16_t (&wide)[widenedLongest]) {
    if (utf8.size() > widenedLongest ||
        !std::all_of(utf8.begin(), utf8.end(), [](char c) { return (unsigned char)c < 0x80; }))
        return false;
    std::copy(utf8.begin(), utf8.end(), wide);
    return true;
}

} // namespace

void IdIndex::clear() {
    slots_ = {};
    mask_ = 0;
}

void IdIndex::assign(const std::vector<AssetPtr>& records, int threads) {
    const size_t count = records.size();
    // At most half full: probes stay short.
    const size_t size = std::bit_ceil(std::max<size_t>(16, count * 2));
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    std::vector<size_t> hashes(count);
    const size_t stripes = std::clamp<size_t>(count / 20000, 1, size_t(std::max(1, threads)));
    runStripes(stripes, [&](size_t stripe, size_t all) {
        // Each record asked for sixteen handles ahead and its id's text eight ahead: at a million
        // items both are reads the cache does not hold.
        constexpr size_t ahead = 8;
        for (size_t h = count * stripe / all, end = count * (stripe + 1) / all; h < end; ++h) {
            if (h + 2 * ahead < end) __builtin_prefetch(records[h + 2 * ahead].get());
            if (h + ahead < end) __builtin_prefetch(records[h + ahead]->id.constData());
            hashes[h] = hashOf(records[h]->id);
        }
    });
    for (size_t h = 0; h < count; ++h) {
        const uint32_t tag = tagOf(hashes[h]);
        for (size_t at = hashes[h] & mask_;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.handle < 0) {
                slot = {tag, int32_t(h)};
                break;
            }
            if (slot.tag == tag && records[size_t(slot.handle)]->id == records[h]->id) {
                slot.handle = int32_t(h);
                break;
            }
        }
    }
}

void IdIndex::insert(const HandleShift& shift, const std::vector<AssetPtr>& records) {
    if (shift.count() == 0) return;
    // Kept at most half full, as assign makes it.
    if (records.size() * 2 > slots_.size()) {
        assign(records);
        return;
    }
    for (Slot& slot : slots_)
        if (slot.handle >= 0) slot.handle = shift(slot.handle);
    for (size_t i = 0; i < shift.count(); ++i)
        place(shift.added(i), records);
}

void IdIndex::remove(const HandleDrop& drop, const std::vector<AssetPtr>& records) {
    if (drop.count() == 0 || slots_.empty()) return;
    auto home = [&](const Slot& slot) { return hashOf(records[size_t(slot.handle)]->id) & mask_; };
    for (int handle : drop.removed) {
        if (handle < 0 || size_t(handle) >= records.size()) continue;
        size_t hole = hashOf(records[size_t(handle)]->id) & mask_;
        while (slots_[hole].handle >= 0 && slots_[hole].handle != handle)
            hole = (hole + 1) & mask_;
        if (slots_[hole].handle < 0) continue; // not indexed (an id held twice)
        // Linear probing without tombstones: each later entry of the run that may move into the hole
        // (its home is not cyclically within (hole, at]) moves back, leaving its own slot as the hole.
        for (size_t at = (hole + 1) & mask_; slots_[at].handle >= 0; at = (at + 1) & mask_) {
            const size_t wanted = home(slots_[at]);
            const bool staysAfterHole = hole <= at ? (hole < wanted && wanted <= at) : (hole < wanted || wanted <= at);
            if (staysAfterHole) continue;
            slots_[hole] = slots_[at];
            hole = at;
        }
        slots_[hole] = Slot{};
    }
    for (Slot& slot : slots_)
        if (slot.handle >= 0) slot.handle = drop(slot.handle);
}

void IdIndex::place(int handle, const std::vector<AssetPtr>& records) {
    const QString& id = records[size_t(handle)]->id;
    const size_t hash = hashOf(id);
    const uint32_t tag = tagOf(hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.handle < 0 || (slot.tag == tag && size_t(slot.handle) < records.size() &&
                                records[size_t(slot.handle)]->id == id)) {
            slot = {tag, int32_t(handle)};
            return;
        }
    }
}

IdIndex::Found IdIndex::findHashed(std::string_view utf8, const std::vector<AssetPtr>& records) const {
    char16_t wide[widenedLongest];
    QString decoded;
    QStringView id;
    if (widenAscii(utf8, wide)) {
        id = QStringView(wide, qsizetype(utf8.size()));
    } else {
        decoded = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        id = decoded;
    }
    Found found;
    found.hash = hashOf(id);
    found.handle = find(id, found.hash, records);
    return found;
}

void IdIndex::findHashed(std::span<const std::string_view> ids, const std::vector<AssetPtr>& records,
                         std::span<Found> out) const {
    constexpr size_t group = 16;
    for (size_t first = 0; first < ids.size(); first += group) {
        const size_t n = std::min(group, ids.size() - first);
        char16_t wide[group][widenedLongest];
        size_t at[group];
        int32_t candidate[group];
        bool plain[group]; // looked up one at a time: not ASCII, too long, or no table
        // The hash of each id, and its home slot asked for.
        for (size_t i = 0; i < n; ++i) {
            const std::string_view utf8 = ids[first + i];
            plain[i] = slots_.empty() || !widenAscii(utf8, wide[i]);
            candidate[i] = -1;
            if (plain[i]) continue;
            const size_t hash = hashOf(QStringView(wide[i], qsizetype(utf8.size())));
            out[first + i].hash = hash;
            at[i] = hash & mask_;
            __builtin_prefetch(&slots_[at[i]]);
        }
        // The first slot of each probe that is empty or holds the id's tag; its record asked for.
        for (size_t i = 0; i < n; ++i) {
            if (plain[i]) continue;
            const uint32_t tag = tagOf(out[first + i].hash);
            while (slots_[at[i]].handle >= 0 && slots_[at[i]].tag != tag)
                at[i] = (at[i] + 1) & mask_;
            const int32_t handle = slots_[at[i]].handle;
            if (handle >= 0 && size_t(handle) >= records.size()) {
                plain[i] = true; // a slot the records no longer reach: the probe goes on alone
            } else if (handle >= 0) {
                candidate[i] = handle;
                __builtin_prefetch(&records[size_t(handle)]);
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (candidate[i] >= 0) __builtin_prefetch(records[size_t(candidate[i])].get());
        for (size_t i = 0; i < n; ++i)
            if (candidate[i] >= 0) __builtin_prefetch(records[size_t(candidate[i])]->id.constData());
        // Each candidate's id compared; another id under the same tag (rare) goes on probing alone.
        for (size_t i = 0; i < n; ++i) {
            Found& found = out[first + i];
            if (plain[i]) {
                found = findHashed(ids[first + i], records);
                continue;
            }
            const QStringView id(wide[i], qsizetype(ids[first + i].size()));
            if (candidate[i] < 0)
                found.handle = std::nullopt;
            else if (records[size_t(candidate[i])]->id == id)
                found.handle = candidate[i];
            else
                found.handle = find(id, found.hash, records);
        }
    }
}

std::optional<int> IdIndex::find(std::string_view utf8, const std::vector<AssetPtr>& records) const {
    return findHashed(utf8, records).handle;
}

std::optional<int> IdIndex::find(QStringView id, const std::vector<AssetPtr>& records) const {
    if (slots_.empty()) return std::nullopt;
    return find(id, hashOf(id), records);
}

std::optional<int> IdIndex::find(QStringView id, size_t hash, const std::vector<AssetPtr>& records) const {
    if (slots_.empty()) return std::nullopt;
    const uint32_t tag = tagOf(hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
        const Slot& slot = slots_[at];
        if (slot.handle < 0) return std::nullopt;
        if (slot.tag == tag && size_t(slot.handle) < records.size() && records[size_t(slot.handle)]->id == id)
            return slot.handle;
    }
}

} // namespace ostrel
