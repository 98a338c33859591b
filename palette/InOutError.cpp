#include "InOutError.h"

#include "FileOps.h"

EInOutError::EInOutError(std::error_code code, std::string path)
    : std::system_error(code),
      Description(code.category() == std::system_category() ? DescribeSystemError(code.value()) : code.message()),
      PathName(std::move(path)) {}
