#pragma once

#include "store/DisplayFilter.h"
#include "store/HandleShift.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel {

// The searched texts of every loaded item (name, prompt, negative prompt), folded once when the item
// is loaded or edited and kept as UTF-8 in one buffer, so a keystroke scans contiguous memory instead
// of visiting records and folding their texts again. Items are named by handle (their index in the
// store's loaded records). An edited item's text is appended anew and its old text left dead until
// enough dead text builds up to compact. Main thread only.
class SearchIndex {
public:
    void clear();
    // One entry per record, in order; handle i is records[i]. Folds on up to `threads` threads (the
    // caller's among them); the records must not change meanwhile.
    void assign(const std::vector<AssetPtr>& records, int threads = 1);
    void update(int handle, const Asset& record);
    // After new records were placed among the indexed ones (`records` holds them all now): the old
    // handles move as `shift` says and the new records' texts are appended.
    void insert(const HandleShift& shift, const std::vector<AssetPtr>& records);
    // After records were taken out of the indexed ones: their texts die, the kept handles move as
    // `drop` says.
    void remove(const HandleDrop& drop);
    int size() const { return int(handleSegment_.size()); }

    // Whether `needle` (folded by CaseFold::fold) can be searched here: any text but the empty one,
    // since the byte that ends each field never occurs in UTF-8.
    static bool searchable(const QString& foldedNeedle);
    // Sets hits[h] for every handle whose name, prompt or negative prompt contains the needle; hits
    // must hold size() flags. Returns the handles found, ascending.
    std::vector<int> find(const QString& foldedNeedle, std::vector<char>& hits) const;
    // As find, but tests only `candidates` (ascending): the previous result when the needle grew.
    // From four times `candidatesPerStripe` candidates on, ranges of about that many run on threads of
    // their own.
    std::vector<int> findAmong(const QString& foldedNeedle, const std::vector<int>& candidates,
                               std::vector<char>& hits, size_t candidatesPerStripe = 8192) const;
    size_t bytes() const;

private:
    void append(int handle, const Asset& record);
    static void appendField(std::vector<char>& out, QStringView text);
    static void appendUtf8Field(std::vector<char>& out, const Utf8Text& text);
    void compact();
    void countBytes();
    void countBytesIfGrown();

    std::vector<char> text_;
    std::vector<uint32_t> segmentStart_; // ascending; a segment ends where the next one starts
    std::vector<int> segmentHandle_;     // -1: the text of an item edited since
    std::vector<uint32_t> handleSegment_;
    size_t deadBytes_ = 0;
    // How often each byte occurs in a sample of the text (the searches look for a needle's rarest
    // byte), and the text's size when it was sampled.
    std::array<uint32_t, 256> byteCounts_{};
    size_t countedBytes_ = 0;
};

} // namespace ostrel
