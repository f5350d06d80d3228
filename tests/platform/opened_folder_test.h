// What the folder-handle tests of every platform share: a sandbox whose folder "in" is held open,
// and the check of a table of names inspected below it.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/folder_handle.h"
#include "support/sandbox.h"

namespace atualiza::platform {

// A sandbox holding "outside.txt" beside the folder "in", which holds "file.txt" ("hello") and
// the empty folder "folder" and is open as folder_.
class OpenedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Write("outside.txt", "outside");
    box_.Write("in/file.txt", "hello");
    CreateFolders(box_ / "in/folder");
    ASSERT_EQ(folder_.Open(box_ / "in"), 0);
  }

  testing::Sandbox box_;
  FolderHandle folder_;
};

// A name to inspect below a folder, the error number expected, and the kind of entry when found.
struct InspectCase {
  const char* name;
  int error;
  EntryKind kind;
};

inline void ExpectInspected(const FolderHandle& folder, std::span<const InspectCase> cases) {
  for (const InspectCase& c : cases) {
    EntryStatus status;
    EXPECT_EQ(folder.Inspect(c.name, &status), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(status.kind, c.kind) << c.name;
    }
  }
}

}  // namespace atualiza::platform
