// The age of a to-do in one unit.
#include "shared/src/todos/todo.hpp"

#include <gtest/gtest.h>

namespace nubo::todos {
namespace {

using namespace std::chrono_literals;

TEST(Todo, AgeLabels) {
    EXPECT_EQ(age_label(59s), "0m");
    EXPECT_EQ(age_label(-30s), "0m");
    EXPECT_EQ(age_label(-2h), "0m");
    EXPECT_EQ(age_label(3600s), "1h");
    EXPECT_EQ(age_label(86'399s), "23h");
    EXPECT_EQ(age_label(86'400s), "1d");
    Todo todo;
    todo.added_at = Timestamp(100'000s);
    EXPECT_EQ(todo.age(todo.added_at + 5min + 30s), "5m");
}

}  // namespace
}  // namespace nubo::todos
