#include "Notices.h"

std::string TNotice::Text() const {
  switch (Kind) {
    case TNoticeKind::None:
      return {};
    case TNoticeKind::NotTim:
      return std::string(notice::NotTim);
    case TNoticeKind::NoClut:
      return std::string(notice::NoClut);
    case TNoticeKind::ClutTooLong:
      return std::string(notice::ClutTooLong);
    case TNoticeKind::CannotMakeBak:
      return std::string(notice::CannotMakeBak);
    case TNoticeKind::CannotMakeTim:
      return std::string(notice::CannotMakeTim);
    case TNoticeKind::NoBak:
      return std::string(notice::NoBak);
    case TNoticeKind::BakNotItsOwn:
      return std::string(notice::BakNotItsOwn);
    case TNoticeKind::DeviceName:
      return std::string(notice::DeviceName);
    case TNoticeKind::NoImage:
      return std::string(notice::NoImage);
    case TNoticeKind::Compressed:
      return "compressed disc image, not scanned: " + Detail;
    case TNoticeKind::NotCueSheet:
      return "not a cue sheet that can be read: " + Detail;
    case TNoticeKind::Refused:
      return Detail;
    case TNoticeKind::Unverified:
      return "sector " + Detail + " does not verify: left as it was";
    case TNoticeKind::InRawSectors:
      return "in raw CD sectors held as data: left as it was";
    case TNoticeKind::NoPreview:
      return "no preview: " + Detail;
  }
  return {};
}
