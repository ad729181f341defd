#include "app/model/MacModel.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(MacModelTest, Constructs) {
    MacModel model;
    SUCCEED();
}

} // namespace
} // namespace quillary
