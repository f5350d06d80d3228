// TZADirHashList: finds a directory's records by name and notices duplicate names while a
// directory is read. Buckets hold chains of nodes (1-based record number, next node, and the
// record's hash, so that walking a chain touches no record until a hash matches); nodes are
// carved from blocks of 511 and recycled through a free list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace atualiza::archive {

// What the hash needs to know of the records it indexes.
class TZAHashRecords {
 public:
  virtual ~TZAHashRecords() = default;
  virtual int RecordCount() const = 0;
  // The record's name hash and decoded name (both computed on first request).
  virtual std::uint32_t RecordHash(int index) = 0;
  virtual std::string_view RecordName(int index) = 0;
  // Whether the record carries the 0x80 mark of editing operations.
  virtual bool RecordMarked(int index) const = 0;
};

class TZADirHashList {
 public:
  static constexpr int kNodesPerBlock = 511;
  static constexpr std::uint32_t kDefaultBuckets = 1283;

  explicit TZADirHashList(TZAHashRecords& records) : records_(records) {}

  // The bucket count for `n` records: below 12000 the smallest table value >= n, from 12000 up
  // the largest below n (65537 when n exceeds them all), always within 61..65537.
  static std::uint32_t BucketCountFor(std::int64_t n);

  // Prepares buckets for `n` records, dropping what the hash held.
  void SetSize(std::int64_t n);
  // Adds record `index`. When another record of the same name is already chained, that record's
  // index is returned and, while `reading`, the new one is not chained; otherwise -1. A record
  // index outside the records is an internal fault (std::logic_error "nil ZipDirEntry").
  int Add(int index, bool reading);
  // Adds record `index` while a directory is read, a few records behind its arrival, so that its
  // bucket and chain come into the cache meanwhile; the outcome is the same as Add(index, true).
  // Every other operation inserts the pending records first.
  void AddReading(int index);
  // Inserts the pending records.
  void Flush();
  // Records found, while reading, to repeat an earlier name (cleared with the hash).
  int ReadingDuplicates() {
    Flush();
    return reading_duplicates_;
  }
  // Removes record `index` from its chain (its node goes to the free list).
  void Remove(int index);
  // The first record of that name, skipping records marked 0x80 unless `include_marked`; -1 when
  // none (or when the hash holds no buckets).
  int Find(std::string_view name, bool include_marked);
  // Releases buckets and nodes; the hash is then empty until the next SetSize or Add.
  void Clear();

  bool HasBuckets() const { return !buckets_.empty(); }
  std::uint32_t BucketCount() const { return static_cast<std::uint32_t>(buckets_.size()); }

 private:
  struct Node {
    std::uint32_t record;  // 1-based
    std::uint32_t next;    // node id (1-based), 0 = end of chain
    std::uint32_t hash;    // the record's name hash
  };
  using Block = std::array<Node, kNodesPerBlock>;

  Node& NodeAt(std::uint32_t id) {
    return (*blocks_[(id - 1) / kNodesPerBlock])[(id - 1) % kNodesPerBlock];
  }
  std::uint32_t NewNode();
  int Insert(int index, std::uint32_t hash, bool reading);
  void CheckIndex(int index) const;

  static constexpr int kLag = 4;
  struct Pending {
    int index;
    std::uint32_t hash;
  };

  TZAHashRecords& records_;
  std::vector<std::uint32_t> buckets_;  // first node id of each chain
  std::vector<std::unique_ptr<Block>> blocks_;
  int used_in_last_block_ = kNodesPerBlock;
  std::uint32_t free_list_ = 0;
  std::array<Pending, kLag + 1> pending_{};
  int pending_head_ = 0;
  int pending_count_ = 0;
  int reading_duplicates_ = 0;
};

}  // namespace atualiza::archive
