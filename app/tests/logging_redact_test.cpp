#include "app/logging_redact.hpp"

#include <gtest/gtest.h>

namespace quelb::logging {
namespace {

TEST(Redaction, SecretsLeaveUrlsAndDeepLinks) {
  struct Row {
    std::string_view text;
    std::string_view logged;
  };
  for (const Row& row : {
           Row{"http://127.0.0.1:41234/auth?token=00ff", "http://127.0.0.1:41234/auth?token=REDACTED"},
           Row{"https://user:pass@example.com/repo.json?key=1&x", "https://example.com/repo.json?key=REDACTED&x=REDACTED"},
           Row{"diz://vpm/addRepo?url=https%3A%2F%2Fu%3Ap%40example.com%2Findex.json%3Fsig%3Dabc"
               "&headers[]=Authorization:Bearer%20xyz&headers[]=X-Note",
               "diz://vpm/addRepo?url=https://example.com/index.json?sig=REDACTED"
               "&headers[]=Authorization:REDACTED&headers[]=REDACTED"},
           Row{"diz://vpm/addRepo?url=ftp://a/b", "diz://vpm/addRepo?url=REDACTED"},
           Row{"https://example.com/#access_token=abc", "https://example.com/#REDACTED"},
           Row{"https://example.com/plain", "https://example.com/plain"},
           Row{"/home/user/My Template.quelbtemplate", "/home/user/My Template.quelbtemplate"},
           Row{"link", "link"},
       }) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(redact_secrets(row.text), row.logged);
  }
}

TEST(Redaction, ArgumentListInDebugForm) {
  EXPECT_EQ(redact_arguments({"/usr/bin/quelb", "link", "https://a:b@example.com/?t=1", "say \"hi\""}),
            R"(["/usr/bin/quelb", "link", "https://example.com/?t=REDACTED", "say \"hi\""])");
  EXPECT_EQ(redact_arguments({}), "[]");
}

}  // namespace
}  // namespace quelb::logging
