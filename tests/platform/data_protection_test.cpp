// The data protector of the protected store, on whichever system runs the tests: the system service on
// Windows, the AES-GCM protector with the per-user key file on Linux.
#include "zelvaro/platform/data_protection.h"

#include <gtest/gtest.h>

#include "zelvaro/testing/testing.h"

namespace zv::platform {
namespace {

const std::string kEntropy = "zelvaro-test-entropy-27byte";

TEST(DataProtection, RoundTripsAnyLengthWithFreshBlobs) {
  ASSERT_TRUE(data_protection_available());
  for (const std::string& data :
       {std::string(), std::string("x"), std::string(5000, '\xC4'), std::string("\0a\0", 3)}) {
    const std::string a = protect_data(data, kEntropy);
    const std::string b = protect_data(data, kEntropy);
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);  // every call gives another blob
    EXPECT_EQ(unprotect_data(a, kEntropy), data);
    EXPECT_EQ(unprotect_data(b, kEntropy), data);
  }
}

TEST(DataProtection, RefusesOtherEntropyDamageAndForeignBytes) {
  const std::string blob = protect_data("{\"key\": \"tajny\"}", kEntropy);
  std::string damaged = blob;
  damaged.back() = static_cast<char>(damaged.back() ^ 0x40);  // the integrity check at the end
  for (const auto& [bytes, entropy] :
       std::vector<std::pair<std::string, std::string>>{{blob, "another-entropy-of-27-bytes"},
                                                        {damaged, kEntropy},
                                                        {"{\"plain\": true}", kEntropy},
                                                        {"", kEntropy}}) {
    const std::string text = zv::testing::error_text<DataProtectionError>(
        [&, &bytes = bytes, &entropy = entropy] { unprotect_data(bytes, entropy); });
    EXPECT_EQ(text.rfind(std::string(DATA_PROTECTION_REFUSED), 0), 0u) << text << " for " << bytes.size() << " bytes";
  }
}

TEST(DataProtection, PrivateFileIsNewEachTime) {
  zv::testing::TempDir dir;
  const auto file = dir / "production.json";
  write_new_private_file(file, "one", true);
  write_new_private_file(file, "two", false);  // a leftover of that name is removed first
  EXPECT_EQ(zv::testing::read_text(file), "two");
}

}  // namespace
}  // namespace zv::platform
