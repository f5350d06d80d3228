/*
 * Implements the name hash over a directory's records. Nodes live in fixed blocks addressed by
 * 1-based ids, so 0 can mark an empty bucket or chain end, and removed nodes go to a free list
 * that NewNode reuses before carving new ones. While a directory is read, AddReading delays each
 * insertion by a few records and prefetches its bucket and first chain node. Add, Remove, Find and
 * ReadingDuplicates flush those pending records first, so they see every record queued so far.
 */
#include "archive/name_hash.h"

#include <stdexcept>
#include <string>

#include "archive/entry_names.h"

namespace atualiza::archive {
namespace {

constexpr std::uint32_t kBucketSizes[] = {61,    131,   257,   389,   521,   641,   769,   1031,
                                          1283,  1543,  2053,  2579,  3593,  4099,  5147,  6151,
                                          7177,  8209,  10243, 12289, 14341, 16411, 18433, 20483,
                                          22521, 24593, 28687, 32771, 40961, 65537};

}  // namespace

// Examples: n = 100 gives 131; n = 12000 gives 10243, the largest value below it; n = 70000 gives
// 65537; zero or negative n gives 61.
std::uint32_t TZADirHashList::BucketCountFor(std::int64_t n) {
  std::uint32_t count = 65537;
  if (n < 12000) {
    for (std::uint32_t size : kBucketSizes) {
      if (size >= n) {
        count = size;
        break;
      }
    }
  } else {
    for (std::uint32_t size : kBucketSizes) {
      if (size < n) count = size;
    }
  }
  return count < 61 ? 61 : count > 65537 ? 65537 : count;
}

void TZADirHashList::SetSize(std::int64_t n) {
  Clear();
  buckets_.assign(BucketCountFor(n), 0);
}

void TZADirHashList::Clear() {
  buckets_.clear();
  buckets_.shrink_to_fit();
  blocks_.clear();
  // A full last block makes NewNode allocate a new block. Pending records are discarded, not
  // inserted.
  used_in_last_block_ = kNodesPerBlock;
  free_list_ = 0;
  pending_count_ = 0;
  reading_duplicates_ = 0;
}

std::uint32_t TZADirHashList::NewNode() {
  if (free_list_ != 0) {
    std::uint32_t id = free_list_;
    free_list_ = NodeAt(id).next;
    return id;
  }
  // Example: the first node of the second block gets id 1 * 511 + 0 + 1 = 512, which NodeAt maps
  // back to block 1, slot 0.
  if (used_in_last_block_ == kNodesPerBlock) {
    blocks_.push_back(std::make_unique<Block>());
    used_in_last_block_ = 0;
  }
  return static_cast<std::uint32_t>((blocks_.size() - 1) * kNodesPerBlock +
                                    static_cast<std::size_t>(used_in_last_block_++) + 1);
}

void TZADirHashList::CheckIndex(int index) const {
  if (index < 0 || index >= records_.RecordCount()) {
    throw std::logic_error("nil ZipDirEntry (name hash, record " + std::to_string(index) + ")");
  }
}

int TZADirHashList::Add(int index, bool reading) {
  Flush();
  CheckIndex(index);
  // A hash never sized gets the default bucket count on its first insertion.
  if (buckets_.empty()) buckets_.assign(kDefaultBuckets, 0);
  return Insert(index, records_.RecordHash(index), reading);
}

void TZADirHashList::AddReading(int index) {
  CheckIndex(index);
  if (buckets_.empty()) buckets_.assign(kDefaultBuckets, 0);
  const std::uint32_t hash = records_.RecordHash(index);
  __builtin_prefetch(&buckets_[hash % buckets_.size()]);
  // The ring has kLag + 1 slots. A record's bucket is prefetched on arrival and its chain head two
  // arrivals later, and it is inserted once more than kLag records wait, that is, on the fifth
  // arrival.
  pending_[static_cast<std::size_t>((pending_head_ + pending_count_) % (kLag + 1))] = {index, hash};
  ++pending_count_;
  if (pending_count_ >= 3) {
    // The record queued two reads ago: its bucket has arrived, fetch the chain's first node.
    const Pending& p =
        pending_[static_cast<std::size_t>((pending_head_ + pending_count_ - 3) % (kLag + 1))];
    if (std::uint32_t first = buckets_[p.hash % buckets_.size()])
      __builtin_prefetch(&NodeAt(first));
  }
  if (pending_count_ <= kLag) return;
  const Pending p = pending_[static_cast<std::size_t>(pending_head_)];
  pending_head_ = (pending_head_ + 1) % (kLag + 1);
  --pending_count_;
  if (Insert(p.index, p.hash, true) >= 0) ++reading_duplicates_;
}

void TZADirHashList::Flush() {
  while (pending_count_ > 0) {
    const Pending p = pending_[static_cast<std::size_t>(pending_head_)];
    pending_head_ = (pending_head_ + 1) % (kLag + 1);
    --pending_count_;
    if (Insert(p.index, p.hash, true) >= 0) ++reading_duplicates_;
  }
}

int TZADirHashList::Insert(int index, std::uint32_t hash, bool reading) {
  std::string_view name = records_.RecordName(index);
  std::uint32_t* link = &buckets_[hash % buckets_.size()];
  int duplicate = -1;
  while (*link != 0) {
    Node& node = NodeAt(*link);
    int other = static_cast<int>(node.record) - 1;
    // The stored hash is compared first, so names are fetched only for matching hashes. Nodes are
    // appended at the tail, so Find returns the earliest added record of a name; outside reading,
    // a duplicate is still chained.
    if (duplicate < 0 && node.hash == hash && SameName(records_.RecordName(other), name)) {
      duplicate = other;
      if (reading) return duplicate;
    }
    link = &node.next;
  }
  std::uint32_t id = NewNode();
  NodeAt(id) = Node{static_cast<std::uint32_t>(index) + 1, 0, hash};
  *link = id;
  return duplicate;
}

void TZADirHashList::Remove(int index) {
  Flush();
  if (buckets_.empty() || index < 0 || index >= records_.RecordCount()) return;
  std::uint32_t* link = &buckets_[records_.RecordHash(index) % buckets_.size()];
  while (*link != 0) {
    Node& node = NodeAt(*link);
    // Nodes are matched by record number, not by name; an index absent from the hash or out of
    // range is ignored.
    if (node.record == static_cast<std::uint32_t>(index) + 1) {
      std::uint32_t id = *link;
      *link = node.next;
      node.next = free_list_;
      free_list_ = id;
      return;
    }
    link = &node.next;
  }
}

int TZADirHashList::Find(std::string_view name, bool include_marked) {
  Flush();
  if (buckets_.empty()) return -1;
  std::uint32_t hash = NameHash(name);
  for (std::uint32_t id = buckets_[hash % buckets_.size()]; id != 0;) {
    const Node& node = NodeAt(id);
    int index = static_cast<int>(node.record) - 1;
    // A marked record is skipped without ending the search, so a later unmarked record of the same
    // name is still found.
    if (node.hash == hash && SameName(records_.RecordName(index), name) &&
        (include_marked || !records_.RecordMarked(index))) {
      return index;
    }
    id = node.next;
  }
  return -1;
}

}  // namespace atualiza::archive
