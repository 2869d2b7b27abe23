// Names the rows of a table of test cases after their `name` field, so that
// a listing shows which case failed: Paths/ApplicationTitle.X/NameAlone
// rather than /4 with its bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace support {

struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

}  // namespace support
