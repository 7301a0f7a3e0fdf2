/*
 * Checks the bookkeeping of prepared statement names without a server: names are handed out up to
 * a bound, stored under their SQL text, and handed over once for deallocation after being
 * forgotten.
 */
#include "pg/detail/prepared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pg::detail::PreparedStatements;

TEST(PreparedStatements, NamesUpToTheBoundThenTheUnnamedStatement) {
  PreparedStatements cache(2);
  const std::string a = cache.NewName(0);
  const std::string b = cache.NewName(1);  // `a` is on its way
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
  EXPECT_NE(a, b);
  // Nothing is stored yet, but the 2 names on their way already fill the bound of 2. After both
  // Adds, 2 stored and 0 on their way give the same empty name.
  EXPECT_EQ(cache.NewName(2), "");
  cache.Add("select 1", a);
  cache.Add("select 2", b);
  EXPECT_EQ(cache.NewName(0), "");
  ASSERT_NE(cache.Find("select 1"), nullptr);
  EXPECT_EQ(*cache.Find("select 1"), a);
  EXPECT_EQ(cache.Find("select 3"), nullptr);
}

TEST(PreparedStatements, AForgottenStatementIsDeallocatedOnce) {
  PreparedStatements cache(4);
  const std::string a = cache.NewName(0);
  cache.Add("select 1", a);
  EXPECT_FALSE(cache.Forget("select 2"));
  EXPECT_TRUE(cache.Forget("select 1"));
  EXPECT_EQ(cache.Find("select 1"), nullptr);
  EXPECT_EQ(cache.TakeForgotten(), std::vector<std::string>{a});
  EXPECT_TRUE(cache.TakeForgotten().empty());
  // A new name never repeats one the server may still hold.
  EXPECT_NE(cache.NewName(0), a);
}

}  // namespace
