/*
 * Checks that a MacModel can be constructed from default, empty services.
 */
#include "app/model/MacModel.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

TEST(MacModelTest, Constructs) {
    MacModel model{MacModel::Services{}};
    SUCCEED();
}

} // namespace
} // namespace quillary
