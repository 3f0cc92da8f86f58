#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <future>
#include <system_error>

#include "core/os_error.h"
#include "core/percent.h"

namespace kyv {
namespace {

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a%20b", "a b"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%2f%2F", "//"},
      {"a+b", "a+b"},         // no form encoding
      {"100%", "100%"},       // a lone "%" at the end
      {"%4", "%4"},           // one digit short
      {"%zz%41", "%zzA"},     // invalid escape kept, the next one decoded
      {"%00x", std::string("\0x", 2)},
      {"%41", "A"},           // an escape that ends the text
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(OsErrorText, ReadsLikeAFileOperationFailure) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  const auto other = std::make_error_code(std::future_errc::no_state);
  EXPECT_EQ(os_error_text(other), other.message());
}

}  // namespace
}  // namespace kyv
