/*
 * Tests Status and Result<T>. A Status is ok by default, while Failure and NamedFailure build
 * failures carrying text, the named ones also carrying a FailureCode. Equality compares named
 * failures by code and the others by outcome and text. A Result<T> holds either a value or a
 * failing Status, converts from both, and ends the process if value() is read on a failure or if
 * it is built from an ok Status. lookup and passOn show the usual pattern of returning a failure
 * up the call chain.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace agent::common {
namespace {

TEST(Status, DefaultIsOkAndFailureKeepsItsTextByteForByte) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");

  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and the bytes after it; a plain literal would stop at \0.
  const std::string text = "open /proc/x: No such file\n\t\xff\0tail"s;  // NUL kept too
  const Status failed = Failure(text);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), text);

  // An empty text does not turn a failure into a success.
  const Status blank = Failure("");
  EXPECT_FALSE(blank.ok());
  EXPECT_EQ(blank.message(), "");
}

TEST(Status, EqualityComparesOutcomeAndText) {
  EXPECT_EQ(Status(), Status());
  EXPECT_EQ(Failure("zk: connection closed"), Failure("zk: connection closed"));
  EXPECT_NE(Failure("a"), Failure("b"));
  // Both texts are empty, so only the outcome tells these two apart.
  EXPECT_NE(Failure(""), Status());
  EXPECT_NE(Status(), Failure("a"));
}

// A named failure is its code: another text of the same kind is the same failure, and a failure
// without a name that happens to carry the same text is not.
TEST(Status, NamedFailuresCompareByCode) {
  const Status closed = NamedFailure(FailureCode::kZkConnectionClosed, "zk: connection closed");
  EXPECT_EQ(closed.code(), FailureCode::kZkConnectionClosed);
  EXPECT_EQ(closed.message(), "zk: connection closed");
  EXPECT_EQ(closed, NamedFailure(FailureCode::kZkConnectionClosed, "connection closed (reworded)"));
  EXPECT_NE(closed, NamedFailure(FailureCode::kZkConnect, "zk: connection closed"));
  EXPECT_NE(closed, Failure("zk: connection closed"));
  EXPECT_NE(closed, Status());
  const Status copy = closed;  // copies keep the code
  EXPECT_EQ(copy.code(), FailureCode::kZkConnectionClosed);
  // Converting a named Status into a Result keeps its code, so status() still equals closed.
  const Result<int> failed = closed;
  EXPECT_EQ(failed.status(), closed);
  // Unnamed failures and ok statuses both report kNone.
  EXPECT_EQ(Failure("x").code(), FailureCode::kNone);
  EXPECT_EQ(Status().code(), FailureCode::kNone);
}

TEST(Status, CopiesAreIndependentAndMovesCarryTheText) {
  Status original = Failure("first");
  Status copy = original;
  // Reassigning original leaves copy's text alone, so copies share no state.
  original = Failure("second");
  EXPECT_EQ(copy.message(), "first");
  EXPECT_EQ(original.message(), "second");

  Status moved = std::move(copy);
  EXPECT_FALSE(moved.ok());
  EXPECT_EQ(moved.message(), "first");

  moved = Status();
  EXPECT_TRUE(moved.ok());
  copy = moved;  // a moved-from status takes a new value
  EXPECT_TRUE(copy.ok());
}

Result<std::string> lookup(bool found) {
  if (!found) return Failure("no full name");
  // A const char* converts to Result<std::string> as it would to std::string.
  return "10.0.0.1:8433";  // converts like the value type does
}

Status passOn(bool found) {
  Result<std::string> got = lookup(found);
  // The failure is handed up unchanged; an ok result falls through to {}, which is an ok Status.
  if (!got.ok()) return got.status();
  return {};
}

TEST(Result, HoldsAValueOrTheFailureUnchanged) {
  Result<std::string> good = lookup(true);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good.status().ok());
  EXPECT_EQ(good.message(), "");
  EXPECT_EQ(good.value(), "10.0.0.1:8433");
  EXPECT_EQ(*good, "10.0.0.1:8433");
  EXPECT_EQ(good->size(), 13u);
  EXPECT_EQ(good.value_or("none"), "10.0.0.1:8433");
  // On a non-const Result, value() is a mutable reference, so this edits the held string.
  good.value() += "0";
  EXPECT_EQ(*good, "10.0.0.1:84330");

  const Result<std::string> bad = lookup(false);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "no full name");
  EXPECT_EQ(bad.status(), Failure("no full name"));
  EXPECT_EQ(bad.value_or("none"), "none");

  EXPECT_TRUE(passOn(true).ok());
  EXPECT_EQ(passOn(false), Failure("no full name"));
}

TEST(Result, MovesItsValueOutAndHoldsMoveOnlyTypes) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  ASSERT_TRUE(owned.ok());
  // value() on an rvalue Result moves the unique_ptr out, which a move-only type needs.
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);

  Result<std::vector<int>> list = std::vector<int>{1, 2, 3};
  Result<std::vector<int>> moved = std::move(list);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->size(), 3u);

  Result<std::vector<int>> failed = Failure("read /proc/stat: Permission denied");
  Status status = std::move(failed).status();
  EXPECT_EQ(status.message(), "read /proc/stat: Permission denied");
}

TEST(ResultDeathTest, ReadingTheValueOfAFailureEndsTheProcess) {
  const Result<int> failed = Failure("bad mode");
  // The parentheses are escaped because the expected message is a regular expression.
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed Result");
  // A Result may not be built from an ok Status, since it would then hold neither a value nor a
  // failure.
  EXPECT_DEATH((void)Result<int>(Status()), "an ok Status given to a Result");
}

}  // namespace
}  // namespace agent::common
