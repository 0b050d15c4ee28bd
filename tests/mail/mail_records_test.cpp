/*
 * Checks the mailbox records file. parse_mailboxes accepts an array of records written either as
 * objects or as positional arrays, and rejects the whole text on any fault. serialize_mailboxes
 * writes a fixed form that kFull reproduces byte for byte. load_mailboxes turns any failure into
 * an empty list and leaves the file as it was. write_mailboxes creates missing folders and
 * replaces the file whole.
 */
#include "mail/mail_records.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace lomarin::mail {
namespace {

// The exact text the serializer writes. lastUid holds 4294967295, the largest 32-bit value, so the
// upper end of the range survives a round trip.
const char* kFull = R"([
  {
    "id": "mb-1",
    "owner": "u-1",
    "address": "alice@example.org",
    "provider": "gmx",
    "method": "app_password",
    "host": "imap.gmx.net",
    "port": 993,
    "uidValidity": 7,
    "lastUid": 4294967295,
    "lastScanAt": "2025-03-04T05:06:07+00:00",
    "lastError": null
  }
])";

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(MailRecords, ExactFileFormRoundTrips) {
  auto list = parse_mailboxes(kFull);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].last_uid, 4294967295u);
  EXPECT_EQ((*list)[0].method, MailAuthMethod::AppPassword);
  EXPECT_EQ(serialize_mailboxes(*list), kFull);
  EXPECT_EQ(serialize_mailboxes({}), "[]");
  EXPECT_EQ(parse_mailboxes("[]")->size(), 0u);
}

// Absent optional keys read as null and are written back as explicit nulls. The unknown "note" key
// is dropped on writing, and the positional array, in the field order shown, reads to an equal
// record.
TEST(MailRecords, OptionalKeysReadAsNullAndAreAllWrittenBack) {
  auto list = parse_mailboxes(
      R"([{"id":"a","address":"x@y.example","provider":"imap","method":"google","host":"h.example","port":143,"note":"kept?"}])");
  ASSERT_TRUE(list) << list.error();
  const auto& m = (*list)[0];
  EXPECT_EQ(m.owner, std::nullopt);
  EXPECT_EQ(m.uid_validity, std::nullopt);
  EXPECT_EQ(m.method, MailAuthMethod::Google);
  const std::string text = serialize_mailboxes(*list);
  EXPECT_EQ(text.find("note"), std::string::npos);
  for (const char* key : {"\"owner\": null", "\"uidValidity\": null", "\"lastUid\": null", "\"lastScanAt\": null",
                          "\"lastError\": null"}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  // The positional form reads the same.
  auto positional = parse_mailboxes(R"([["a",null,"x@y.example","imap","google","h.example",143]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ((*positional)[0], m);
}

// Each bad record sits after a good one, so a single fault must reject the whole file. The faults
// are a missing, repeated or null id, a missing host, an unknown or differently cased method, a
// port that is fractional, outside 0 to 65535 or a string, a lastUid past 32 bits, an exponent
// number, a numeric owner and a record that is not an object.
TEST(MailRecords, AnyFaultMakesTheWholeFileUnreadable) {
  const std::string good = R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":993})";
  const char* bad_records[] = {
      R"({"address":"x","provider":"p","method":"app_password","host":"h","port":993})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","port":993})",
      R"({"id":"a","id":"b","address":"x","provider":"p","method":"app_password","host":"h","port":993})",
      R"({"id":null,"address":"x","provider":"p","method":"app_password","host":"h","port":993})",
      R"({"id":"a","address":"x","provider":"p","method":"password","host":"h","port":993})",
      R"({"id":"a","address":"x","provider":"p","method":"App_Password","host":"h","port":993})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":993.0})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":70000})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":-1})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":"993"})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":993,"lastUid":4294967296})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":993,"uidValidity":1e3})",
      R"({"id":"a","address":"x","provider":"p","method":"app_password","host":"h","port":993,"owner":5})",
      R"("just text")",
  };
  for (const char* bad : bad_records) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_mailboxes("[" + good + "," + bad + "]"));
  }
  // Empty text, a bare object, a cut-off array, trailing text, null and a record with no keys all
  // fail as well.
  for (const char* text : {"", "{}", "[", "[] []", "null", "[{}]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_mailboxes(text));
  }
}

// A missing file and an unparseable one both load as empty, and the unparseable one is left byte
// for byte as it was.
TEST(MailRecords, LoadGivesEmptyAndLeavesTheFileAlone) {
  testing::TempDir dir;
  const auto path = dir.path() / "mail.json";
  EXPECT_TRUE(load_mailboxes(path).empty());
  const std::string broken = "[{\"id\":\"a\"}]";
  write(path, broken);
  EXPECT_TRUE(load_mailboxes(path).empty());
  EXPECT_EQ(testing::read_file(path), broken);
  write(path, kFull);
  EXPECT_EQ(load_mailboxes(path).size(), 1u);
}

TEST(MailRecords, WriteCreatesTheFolderAndReplacesTheFileWhole) {
  testing::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "mail.json";
  auto list = *parse_mailboxes(kFull);
  ASSERT_TRUE(write_mailboxes(path, list));
  EXPECT_EQ(testing::read_file(path), kFull);
  ASSERT_TRUE(write_mailboxes(path, {}));
  EXPECT_EQ(testing::read_file(path), "[]");
  // No temporary file is left beside it.
  std::size_t files = 0;
  // Counts only regular files in the folder: exactly one means the write left no temporary file
  // beside mail.json.
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  // A folder in the file's place is refused as INTERNAL.
  std::filesystem::create_directories(dir.path() / "taken" / "mail.json");
  auto r = write_mailboxes(dir.path() / "taken" / "mail.json", list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "INTERNAL");
}

}  // namespace
}  // namespace lomarin::mail
