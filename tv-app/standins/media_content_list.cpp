// stands in for: tv-app/ui/reservations/media_content_list.cpp
// The recorded-contents list: no list yet, so starting it does nothing.
#include "tv-app/model/content_lists.h"

namespace mirsk {

MediaContentList& MediaContentList::sharedInstance() {
  static MediaContentList list;
  return list;
}

void MediaContentList::start() {}

}  // namespace mirsk
