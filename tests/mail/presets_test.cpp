#include "mail/presets.hpp"

#include <gtest/gtest.h>

#include "mail/mail_commands.hpp"

namespace lomarin::mail {
namespace {

TEST(Presets, ReplyWithoutBrowserSignIn) {
  Invocation inv;
  inv.name = "mail_presets";
  CommandCall call(inv);
  Reply r = cmd_mail_presets(call);
  ASSERT_TRUE(r.ok);
  const std::string text = r.value.dump();
  EXPECT_EQ(text.substr(0, 46), R"({"oauth":{"google":false,"microsoft":false},"p)");
  const auto& presets = r.value["presets"];
  ASSERT_EQ(presets.size(), 8u);
  const char* ids[] = {"gmail", "outlook", "gmx", "webde", "tonline", "yahoo", "icloud", "imap"};
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(ids[i]);
    const auto& p = presets[i];
    EXPECT_EQ(p["id"], ids[i]);
    std::vector<std::string> keys;
    for (const auto& [k, _] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"appPasswordUrl", "id", "methods", "name", "note"}));
  }
  EXPECT_EQ(presets[0].dump(),
            R"({"appPasswordUrl":"https://myaccount.google.com/apppasswords","id":"gmail","methods":["google","app_password"],"name":"Gmail","note":"App passwords need 2-Step Verification on your Google account."})");
  EXPECT_EQ(presets[1]["methods"].dump(), R"(["microsoft"])");
  EXPECT_TRUE(presets[5]["appPasswordUrl"].is_string());
  EXPECT_TRUE(presets[5]["note"].is_null());
  for (int i : {1, 2, 3, 4, 7}) EXPECT_TRUE(presets[i]["appPasswordUrl"].is_null()) << i;
  EXPECT_TRUE(presets[6]["appPasswordUrl"].is_string());
  EXPECT_EQ(presets[7]["note"], "Use your provider's IMAP server with SSL/TLS, usually on port 993.");
  EXPECT_EQ(cmd_mail_presets(call).value.dump(), text);
}

TEST(Presets, AvailabilityComesFromTheConfiguration) {
  Json r = mail_presets_reply([](MailAuthMethod m) { return m == MailAuthMethod::Microsoft; });
  EXPECT_EQ(r["oauth"].dump(), R"({"google":false,"microsoft":true})");
}

TEST(Presets, LookupIsExact) {
  EXPECT_EQ(find_preset("gmail")->host, "imap.gmail.com");
  EXPECT_EQ(find_preset("imap"), &provider_presets().back());
  EXPECT_TRUE(find_preset("imap")->host.empty());
  for (const char* miss : {"Gmail", " gmail", "gmail ", "", "IMAP"}) EXPECT_EQ(find_preset(miss), nullptr) << miss;
  for (const auto& p : provider_presets()) {
    EXPECT_EQ(p.port, 993);
    EXPECT_FALSE(p.methods.empty());
    if (p.id != "imap") {
      EXPECT_NE(p.host.find('.'), std::string_view::npos) << p.id;
    }
  }
}

}  // namespace
}  // namespace lomarin::mail
