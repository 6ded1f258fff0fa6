#pragma once

#include "catalog/Records.h"
#include "store/HandleShift.h"

#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel {

using AssetPtr = std::shared_ptr<const Asset>;

// The handle of each loaded item by id: an open-addressed table of handles that compares against the
// records' own id texts, so no id is copied or hashed into nodes (8 bytes a slot, under four slots per
// two items), and building it is one hash per id, spread over threads, plus a store per slot.
class IdIndex {
public:
    // Indexes `records` (handle i is records[i]); the hashes are computed on up to `threads` threads.
    // An id held twice finds its last record.
    void assign(const std::vector<AssetPtr>& records, int threads = 1);
    void clear();
    // After new records were placed among the indexed ones (`records` holds them all now): the old
    // handles move as `shift` says and the new ones are added.
    void insert(const HandleShift& shift, const std::vector<AssetPtr>& records);
    // Before records are taken out of the indexed ones (`records` still holds them all): their ids
    // leave and the kept handles move as `drop` says.
    void remove(const HandleDrop& drop, const std::vector<AssetPtr>& records);
    // `records` must be those indexed (records replaced by others of the same id do no harm).
    std::optional<int> find(QStringView id, const std::vector<AssetPtr>& records) const;
    // The same for an id given as UTF-8 bytes.
    std::optional<int> find(std::string_view utf8, const std::vector<AssetPtr>& records) const;

    // An id given as UTF-8 bytes looked up, with the hash of its text: qHash(id, QHashSeed::globalSeed())
    // of the id as a QString, whether it is loaded or not. Readers that fingerprint ids by that hash
    // (the collections' member marks) take it from here instead of hashing every id twice.
    struct Found {
        std::optional<int> handle;
        size_t hash = 0;
    };
    Found findHashed(std::string_view utf8, const std::vector<AssetPtr>& records) const;
    // The same for many ids at once: out[i] answers ids[i] (out must hold as many). At a million items
    // the table's slot, the record and the id's text are each a read the cache does not hold; a group
    // of ids takes each step together, asking for the next step's memory before it is needed, so the
    // reads overlap instead of each lookup waiting for its own three in turn.
    void findHashed(std::span<const std::string_view> ids, const std::vector<AssetPtr>& records,
                    std::span<Found> out) const;

private:
    std::optional<int> find(QStringView id, size_t hash, const std::vector<AssetPtr>& records) const;
    void place(int handle, const std::vector<AssetPtr>& records);
    struct Slot {
        uint32_t tag = 0;    // high bits of the id's hash
        int32_t handle = -1; // -1: empty
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

} // namespace ostrel
