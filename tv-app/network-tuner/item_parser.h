// The static readers over ixml that the content-directory and record-schedule parsers share,
// and the record-schedule (XSRS) vocabulary in both directions: the browse result as texts, the
// create result as reservation records, and a reservation as the "Elements" of a create.
//
// Dates of the media server are Japan time (UTC+9, no daylight saving), computed explicitly so
// that the host's zone plays no part.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include <upnp/ixml.h>

#include "tv-app/network-tuner/dmx_param.h"

class ItemParser {
 public:
  // The document of a peer's text, or null. The text must be one element with only white space
  // and the prolog's and epilogue's markup (declaration, processing instructions, comments, a
  // document type) around it, its tags nested and closed; any other text is refused before
  // ixml reads it (ixml leaks what it built of a text that goes on after its root element).
  // The caller frees the document with ixmlDocument_free.
  static IXML_Document* parseDocument(const char* text);
  static bool isFramedDocument(const char* text);
  // Texts point into the parsed document and live as long as it.
  static const char* getElementValueByTag(IXML_Element* element, const char* tag);
  static int getNumberOfElementsByTag(IXML_Element* element, const char* tag,
                                      IXML_NodeList** list);
  static const char* getElementValueByIndex(IXML_NodeList* list, int i);
  static const char* getAttributeValueByIndex(IXML_NodeList* list, int i, const char* name);
  static bool toBool(const char* text);
  // "YYYY-MM-DDThh:mm:ss" (anything after the seconds ignored) as Japan time; 0 for null or a
  // text shorter than 19 characters.
  static time_t toTime(const char* text);
  static int toSeconds(const char* text);
  static bool isDayString(const char* text);
  // The Japan-time text of seconds since the epoch, as toTime reads it.
  static std::string toTimeText(int64_t seconds);
  // n == 0: equal length and bytes; n > 0: both at least n bytes, the first n equal.
  static bool isEqual(const char* a, const char* b, size_t n);
};

// One reservation of the browse result, every text as received.
struct BzRecordSchedule {
  std::string id, upnp_class, title, label, desiredPriority, desiredRecordQuality,
      scheduledEventID, scheduledNetworkID, scheduledTransportStreamID, scheduledServiceID,
      arib_objectType, scheduledStartDateTime, scheduledDuration, totalDesiredRecordCount,
      timeMigration, scheduleState, currentRecordCount, failRecordCount, failRecordState,
      repeatDayOfTheWeek, keyword, genreCode, detachableRec, useCloudStorage;
};

class XsrsItemParser {
 public:
  static int getRecordSchedules(const char* document, std::vector<BzRecordSchedule>& out);
  static uint32_t getReservation(const char* document, DMXParam::DmsReservation* records,
                                 uint32_t expectedCount);
  static uint32_t makeElements(const DMXParam::DmsReservation* record, std::string& out);
  static int appendElement(IXML_Document* doc, IXML_Element* parent, const char* name,
                           const char* text);
  static void printRecordSchedules(const std::vector<BzRecordSchedule>&) {}
};
