/*
 * Turns stored integers into block types and answers which groups a type belongs to. The groups
 * overlap, and the indentation limit is built from two of them.
 */
#include "markdown/MDBlockType.h"

namespace quillary {

std::optional<MDBlockType> mdBlockTypeFromRaw(int raw)
{
    // 13 is code, the last enumerator, so a type added after it is refused until this bound moves.
    if (raw < 0 || raw > 13) {
        return std::nullopt;
    }
    return static_cast<MDBlockType>(raw);
}

MDBlockType mdBlockTypeOrBody(std::optional<int> raw)
{
    if (!raw) {
        return MDBlockType::body;
    }
    return mdBlockTypeFromRaw(*raw).value_or(MDBlockType::body);
}

bool isListBlock(MDBlockType type)
{
    switch (type) {
    case MDBlockType::bullet:
    case MDBlockType::numbered:
    case MDBlockType::todo:
    case MDBlockType::todoDone:
        return true;
    default:
        return false;
    }
}

bool isTightBlock(MDBlockType type)
{
    switch (type) {
    case MDBlockType::bullet:
    case MDBlockType::numbered:
    case MDBlockType::quote:
    case MDBlockType::todo:
    case MDBlockType::todoDone:
    case MDBlockType::raw:
    case MDBlockType::image:
    case MDBlockType::code:
        return true;
    default:
        return false;
    }
}

bool isTextBlock(MDBlockType type)
{
    return static_cast<int>(type) < static_cast<int>(MDBlockType::raw);
}

bool isAttachmentBlock(MDBlockType type)
{
    return type == MDBlockType::image || type == MDBlockType::divider || type == MDBlockType::table;
}

int maxIndent(MDBlockType type)
{
    // Lists are text blocks too, so they must be caught first or they would get 8.
    if (isListBlock(type)) {
        return 3;
    }
    return isTextBlock(type) ? 8 : 0;
}

} // namespace quillary
