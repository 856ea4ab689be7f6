#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::main {
namespace {

using base::LogLevel;
using base::testing::TempDir;

// Records what the command line led to, one line per action or Error.
class CommandLine : public ::testing::Test {
 protected:
  CommandLine() {
    actions_.handle_deep_link = [this](const brumo_vpm::url::Url& url) {
      outcome_.push_back("deep link " + url.href());
    };
    actions_.spawn_template_import = [this](std::vector<std::filesystem::path> paths) {
      // A failed ASSERT leaves this lambda alone: paths[0] is then not touched, and the test goes
      // on without an import line.
      ASSERT_EQ(paths.size(), 1u);
      outcome_.push_back("import " + paths[0].string());
    };
  }
  // Appends the Error messages after the recorded actions, so a call that logs first and acts
  // later still reads action first. The hand-over test relies on this order.
  std::vector<std::string> outcome() {
    std::vector<std::string> out = outcome_;
    for (const auto& m : capture_.sink().messages(LogLevel::Error)) out.push_back("error " + m);
    return out;
  }

  TempDir dir_;
  LinkActions actions_;
  std::vector<std::string> outcome_;
  base::ScopedLogCapture capture_;
};

TEST_F(CommandLine, WhatEachCommandLineLeadsTo) {
  std::string folder = dir_.path().string();
  std::string tpl = dir_.write("My.quelbtemplate", "{}").string();
  struct Row {
    std::vector<std::string> args;
    std::string outcome;
  };
  // The rows pin the edges: the scheme's case matters for a bare argument but not after "link",
  // the extension's case matters, "link" also takes an existing folder, and arguments after the
  // one used are dropped.
  for (const Row& row : {
           Row{{}, ""},
           Row{{"diz://vpm/addRepo?url=x"}, "deep link diz://vpm/addRepo?url=x"},
           Row{{"link", "diz://vpm/addRepo"}, "deep link diz://vpm/addRepo"},
           Row{{"link", "DIZ://vpm/addRepo"}, "deep link diz://vpm/addRepo"},
           Row{{"DIZ://vpm/addRepo"}, "error Unknown command: DIZ://vpm/addRepo"},
           Row{{"link"}, "error link command requires a URL argument"},
           Row{{"links"}, "error Unknown command: links"},
           Row{{tpl}, "import " + tpl},
           Row{{folder + "/My.QUELBTEMPLATE"}, "error Unknown command: " + folder + "/My.QUELBTEMPLATE"},
           Row{{folder + "/none.quelbtemplate"}, "error Invalid deep link: " + folder + "/none.quelbtemplate"},
           Row{{"link", folder}, "import " + folder},
           Row{{"link", folder + "/none"}, "error Invalid deep link: " + folder + "/none"},
           Row{{"https://example.com/?token=abc"}, "error Unknown command: https://example.com/?token=<redacted>"},
           Row{{"a", "b", "c"}, "error Unknown command: a"},
           Row{{"link", "diz://vpm/one", "diz://vpm/two"}, "deep link diz://vpm/one"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // The records outlive a row, so both are emptied before the next one.
    outcome_.clear();
    capture_.sink().clear();
    std::vector<std::string> args = {"/usr/bin/quelb"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    process_command_line(actions_, args);
    auto got = outcome();
    // An empty outcome stands for no line at all; compared as below it would ask for one empty
    // line.
    if (row.outcome.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, std::vector<std::string>{row.outcome});
    }
  }
}

class FakeWindow : public MainWindowControl {
 public:
  bool fail_unminimize = false;
  std::vector<std::string> calls;
  base::IoResult<void> unminimize() override {
    calls.push_back("unminimize");
    if (fail_unminimize) return base::io_error(base::IoErrorKind::Other, "no such window");
    return {};
  }
  base::IoResult<void> set_focus() override {
    calls.push_back("focus");
    return {};
  }
};

TEST_F(CommandLine, HandOverBringsTheWindowForwardAndActs) {
  FakeWindow window;
  // The first window call fails on purpose: the focus must still be tried and the link still
  // handled.
  window.fail_unminimize = true;
  single_instance_callback(actions_, &window, {"quelb", "link", "diz://vpm/addRepo?headers[]=Authorization:s3cret"},
                           "/home/u");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "focus"}));
  EXPECT_EQ(outcome(), (std::vector<std::string>{"deep link diz://vpm/addRepo?headers[]=Authorization:s3cret",
                                                 "error error while unminimize: no such window"}));
  auto info = capture_.sink().messages(LogLevel::Info);
  ASSERT_EQ(info.size(), 1u);
  // The header's value is blanked in the log although the action received it whole.
  EXPECT_EQ(
      info[0],
      R"(single instance remote procedure, ["quelb", "link", "diz://vpm/addRepo?headers[]=<redacted>"], /home/u)");

  outcome_.clear();
  // A null window is accepted, and the program's name alone leads to no action.
  single_instance_callback(actions_, nullptr, {"quelb"}, "/");
  EXPECT_TRUE(outcome_.empty());
}

}  // namespace
}  // namespace quelb::main
