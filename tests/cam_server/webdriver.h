#pragma once
// A headless Chromium driven through chromedriver's WebDriver HTTP interface, for tests of the CAM page.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvaro/json/json.h"
#include "zelvaro/platform/process.h"

namespace zv::cam::testing {

class WebDriver {
 public:
  static constexpr const char* kChromium = "/usr/bin/chromium";
  static constexpr const char* kHeadlessShell = "/usr/bin/chromium-headless-shell";
  static constexpr const char* kDriver = "/usr/bin/chromedriver";

  // The whole browser, or its headless shell: the same engine without the browser's own layers, whose
  // handling of every driven click and key costs the full browser several times the CPU time.
  enum class Browser { Chromium, HeadlessShell };

  // True when the browser and chromedriver are installed.
  static bool available(Browser browser = Browser::Chromium);

  // Starts chromedriver and a browser session whose downloads go to `downloads`; `work` holds the profile and
  // the driver's log. Throws std::runtime_error when either cannot start.
  WebDriver(const std::filesystem::path& work, const std::filesystem::path& downloads, int width = 1600,
            int height = 1000, Browser browser = Browser::Chromium);
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  void open(const std::string& url);
  // Runs `body` as a function in the page with `args`; returns its value.
  zv::json::Value script(const std::string& body, const zv::json::Value& args = zv::json::Value::array());
  // Polls the expression until it is truthy; false after the time-out.
  bool wait_for(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The first element matching the selector, waited for while the page draws it (throws when none comes).
  std::string find(const std::string& css);
  void click(const std::string& css);
  // Replaces the text of an input with `text`, as typed.
  void type(const std::string& css, const std::string& text);
  // Hands files to a file input, as picked in the browser's file dialog.
  void upload(const std::string& css, const std::vector<std::filesystem::path>& files);
  std::string text(const std::string& css);
  std::string png();
  // The browser's console messages of level SEVERE since the last call, failed requests left out.
  std::vector<std::string> severe_log();

 private:
  zv::json::Value call(const std::string& method, const std::string& path, const zv::json::Value* body);
  zv::json::Value element_call(const std::string& css, const std::string& what, const zv::json::Value& body);

  int port_ = 0;
  zv::platform::Process driver_;
  std::string session_;
};

}  // namespace zv::cam::testing
