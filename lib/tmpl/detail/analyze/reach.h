// Which record fields a rendering may read, decided from the trees alone:
// templates are walked with the shapes the data may take in place of values,
// every branch taken, every loop and variable followed to a fixed point, and
// every {{template}} call followed with the shapes it passes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/detail/parse/set.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail {

struct ShapeNode final {
  enum class Kind : uint8_t { kPlain, kAnything, kRecord, kList, kMap };

  Kind kind = Kind::kPlain;
  const RecordType* record = nullptr;              // kRecord
  std::shared_ptr<const ShapeNode> element;        // kList
  std::vector<std::pair<std::string, std::shared_ptr<const ShapeNode>>> entries;  // kMap, by key

  static const std::shared_ptr<const ShapeNode>& Plain();
  static const std::shared_ptr<const ShapeNode>& Anything();
};

// Whether rendering `entry` of `trees` with data of shape `data` may read
// field `field` of a record of type `type` (see Set::MayReadField).
bool MayReadField(const TemplateSet& trees, const Tree& entry, const ShapeNode& data, const RecordType& type,
                  std::string_view field);

}  // namespace tmpl::detail
