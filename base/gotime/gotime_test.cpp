/*
 * Checks formatting, parsing, durations, calendar arithmetic and zone loading against expected
 * values. The larger tests are tables walked by one loop, which streams the row's rule or input
 * into the assertion so that a failure names its row. ASSERT is used where the next lines read a
 * value or an error that must be there, while EXPECT lets the remaining checks run. Many results
 * are compared through String(), which shows date, clock, offset and zone name at once. The tests
 * share one piece of state, the TZ variable, which a static initialiser sets before main runs.
 */
#include "gotime/gotime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vorn::gotime {
namespace {

// The local zone of every test here is Berlin, set before anything reads it.
[[maybe_unused]] const bool kLocalIsBerlin = [] { return setenv("TZ", "Europe/Berlin", 1) == 0; }();

// Loads a zone for tests that only need the pointer. A failed load is recorded with the zone's
// name, and UTC is returned so that the caller still has a Location to work with. EXPECT is needed
// here because ASSERT returns without a value, which a function returning a pointer cannot do.
const Location* Zone(const char* name) {
  auto loc = LoadLocation(name);
  EXPECT_TRUE(loc.ok()) << name;
  return loc.ok() ? *loc : UTC();
}

// 2009-02-04 21:00:57.0123456 PST, a Wednesday, day 35 of the year.
Time Sample() { return Date(2009, February, 4, 21, 0, 57, 12345600, FixedZone("PST", -8 * 3600)); }

struct FormatCase {
  const char* rule;
  std::string_view layout;
  const char* want;
};

// Formats one instant with many layouts. Its fields make mix-ups visible: hour 21 differs from 9
// on the 12-hour clock, day 4 and month 2 need padding, and the fraction .012345600 has zeros at
// both ends.
TEST(Format, EveryLayoutElement) {
  // A fraction is cut, not rounded: .0123456 shows as .012345 in microseconds. With 9s, trailing
  // zeros go, and the point goes too if nothing is left, so 05.9 gives 57. In 05.001 the zeros are
  // followed by a digit and are no fraction; the final 01 is read as the month, which gives
  // 57.002. Likewise Janet and Month stay text because a lower-case letter follows Jan and Mon.
  const FormatCase cases[] = {
      {"ANSIC", ANSIC, "Wed Feb  4 21:00:57 2009"},
      {"UnixDate", UnixDate, "Wed Feb  4 21:00:57 PST 2009"},
      {"RubyDate", RubyDate, "Wed Feb 04 21:00:57 -0800 2009"},
      {"RFC822", RFC822, "04 Feb 09 21:00 PST"},
      {"RFC822Z", RFC822Z, "04 Feb 09 21:00 -0800"},
      {"RFC850", RFC850, "Wednesday, 04-Feb-09 21:00:57 PST"},
      {"RFC1123", RFC1123, "Wed, 04 Feb 2009 21:00:57 PST"},
      {"RFC1123Z", RFC1123Z, "Wed, 04 Feb 2009 21:00:57 -0800"},
      {"RFC3339", RFC3339, "2009-02-04T21:00:57-08:00"},
      {"RFC3339Nano", RFC3339Nano, "2009-02-04T21:00:57.0123456-08:00"},
      {"Kitchen", Kitchen, "9:00PM"},
      {"Stamp", Stamp, "Feb  4 21:00:57"},
      {"StampMilli", StampMilli, "Feb  4 21:00:57.012"},
      {"StampMicro", StampMicro, "Feb  4 21:00:57.012345"},
      {"StampNano", StampNano, "Feb  4 21:00:57.012345600"},
      {"DateTime", DateTime, "2009-02-04 21:00:57"},
      {"Layout", Layout, "02/04 09:00:57PM '09 -0800"},
      {"lower pm", "3pm", "9pm"},
      {"years", "2006 06 6 _6 __6", "2009 09 6 _6 __6"},
      {"months", "Jan January 1 01", "Feb February 2 02"},
      {"days", "2 02 _2", "4 04  4"},
      {"year days", "002 __2", "035  35"},
      {"weekdays", "Mon Monday", "Wed Wednesday"},
      {"hours", "15 3 03", "21 9 09"},
      {"minutes and seconds", "4 04 5 05", "0 00 57 57"},
      {"names followed by lower case are text", "Hi Janet, the Month is January",
       "Hi Janet, the Month is February"},
      {"_2006 is a blank-less year", "_2006", "_2009"},
      {"fixed fraction", "05.0 05.000000000", "57.0 57.012345600"},
      {"trimmed fraction", "05.9|05.999999999", "57|57.0123456"},
      {"comma fraction", "05,000 05,999", "57,012 57,012"},
      {"fraction followed by digit is text", "05.001", "57.002"},
      {"numeric zones", "-07:00 -0700 -07 -07:00:00 -070000", "-08:00 -0800 -08 -08:00:00 -080000"},
      {"ISO zones", "Z07:00 Z0700 Z07 Z07:00:00 Z070000", "-08:00 -0800 -08 -08:00:00 -080000"},
      {"literal text", "at 15h, 2006!", "at 21h, 2009!"},
  };
  const Time t = Sample();
  for (const auto& c : cases) EXPECT_EQ(t.Format(c.layout), c.want) << c.rule;
}

// The Z forms print Z only at offset zero, where the plain numeric forms print +00:00 or +0000.
TEST(Format, Zones) {
  const Time utc = Date(2006, January, 2, 15, 4, 5, 0, UTC());
  EXPECT_EQ(utc.Format("Z07:00 Z0700 Z07 -07:00 -0700 MST"), "Z Z Z +00:00 +0000 UTC");
  // A zone with an empty name prints its offset where the layout asks for the name, here +0530.
  // The hour-only form drops the 30 minutes.
  const Time ist = utc.In(FixedZone("", 5 * 3600 + 30 * 60));
  EXPECT_EQ(ist.Format("MST -07 Z07:00"), "+0530 +05 +05:30");
  // The offset is -17762 seconds, or -04:56:02. Layouts without seconds cut it to -0456 rather
  // than rounding.
  const Time lmt = utc.In(FixedZone("LMT", -(4 * 3600 + 56 * 60 + 2)));
  EXPECT_EQ(lmt.Format("-07:00:00 -070000 -0700"), "-04:56:02 -045602 -0456");
  // This time is 15:04, the clock of the layout's own reference time, so each element gives back
  // its own text.
  EXPECT_EQ(utc.Format("3:04 PM pm, 03"), "3:04 PM pm, 03");
  // Hour 0 is written as 12 on the 12-hour clock, and the case of PM in the layout sets the case
  // of the output.
  EXPECT_EQ(Date(2006, January, 2, 0, 4, 0, 0, UTC()).Format("3PM 03pm"), "12AM 12am");
}

TEST(Format, Years) {
  EXPECT_EQ(Time().Format(RFC3339), "0001-01-01T00:00:00Z");
  // The year is padded to four digits after the sign, so -44 becomes -0044.
  EXPECT_EQ(Date(-44, March, 15, 0, 0, 0, 0, UTC()).Format("2006-01-02"), "-0044-03-15");
  // The two-digit year drops the sign: it is the last two digits of the year's magnitude.
  EXPECT_EQ(Date(-44, March, 15, 0, 0, 0, 0, UTC()).Format("06|2006"), "44|-0044");
  // A magnitude below ten is still padded to two digits.
  EXPECT_EQ(Date(-5, March, 15, 0, 0, 0, 0, UTC()).Format("06"), "05");
  // A year above 9999 is written in full, and its two-digit form is the remainder by 100, so 12345
  // gives 45.
  EXPECT_EQ(Date(12345, January, 1, 0, 0, 0, 0, UTC()).Format("2006 06"), "12345 45");
}

// The form is date, clock, offset and zone name. A fraction appears only when it is not zero,
// without trailing zeros, and an unnamed zone shows its offset twice. In July the local zone gives
// the summer offset and name.
TEST(Time, StringForm) {
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(Date(2015, March, 7, 9, 5, 1, 0, FixedZone("CET", 3600)).String(),
            "2015-03-07 09:05:01 +0100 CET");
  EXPECT_EQ(Date(2015, March, 7, 9, 5, 1, 500000000, FixedZone("", -3600)).String(),
            "2015-03-07 09:05:01.5 -0100 -0100");
  EXPECT_EQ(Date(2015, July, 7, 9, 5, 1, 0, Local()).String(), "2015-07-07 09:05:01 +0200 CEST");
}

// The layout and value go to Parse, and the result is judged by its String() text, so one row
// covers the fields, the fraction and the zone together.
struct ParseCase {
  const char* rule;
  std::string_view layout;
  const char* value;
  const char* want;  // String() of the result
};

// Covers what Parse accepts beyond an exact match with the layout: runs of blanks, names in any
// case, a fraction the layout does not show, and days past the end of the month. Fields the layout
// lacks default to year 0, January 1, midnight and UTC, so 9:05PM alone becomes 0000-01-01
// 21:05:00.
TEST(Parse, Values) {
  // An offset is local only if the local zone has it at that instant: +01:00 in March is Berlin's
  // CET, but +02:00 in March becomes a fixed zone although Berlin uses it in summer. Two-digit
  // years from 69 belong to the 1900s, lower ones to the 2000s. Day 30 of February 2015 is two
  // days past the 28th, hence March 2. Day 060 of 2016 is 31 + 29, hence February 29. The offset
  // -04:56:02 is expected as -0456 because String() leaves out the seconds.
  const ParseCase cases[] = {
      {"Z is UTC", RFC3339, "2006-01-02T15:04:05Z", "2006-01-02 15:04:05 +0000 UTC"},
      {"offset of the local zone is local", RFC3339, "2015-03-07T09:05:01+01:00",
       "2015-03-07 09:05:01 +0100 CET"},
      {"other offset is a fixed zone", RFC3339, "2015-03-07T09:05:01+02:00",
       "2015-03-07 09:05:01 +0200 +0200"},
      {"fraction", RFC3339Nano, "2006-01-02T15:04:05.123456789-07:00",
       "2006-01-02 15:04:05.123456789 -0700 -0700"},
      {"local abbreviation", RFC1123, "Sat, 07 Mar 2015 09:05:01 CET",
       "2015-03-07 09:05:01 +0100 CET"},
      {"local summer abbreviation", RFC1123, "Tue, 07 Jul 2015 09:05:01 CEST",
       "2015-07-07 09:05:01 +0200 CEST"},
      {"unknown abbreviation is offset 0", RFC1123, "Sat, 07 Mar 2015 09:05:01 PST",
       "2015-03-07 09:05:01 +0000 PST"},
      {"UTC abbreviation", RFC1123, "Sat, 07 Mar 2015 09:05:01 UTC",
       "2015-03-07 09:05:01 +0000 UTC"},
      {"GMT with hours keeps the wall clock", RFC1123, "Sat, 07 Mar 2015 09:05:01 GMT+3",
       "2015-03-07 09:05:01 +0300 GMT+3"},
      {"offset and name", "2006-01-02 15:04:05 -0700 MST", "2015-03-07 09:05:01 +0100 CET",
       "2015-03-07 09:05:01 +0100 CET"},
      {"offset with another name", "2006-01-02 15:04:05 -0700 MST", "2015-03-07 09:05:01 +0100 WAT",
       "2015-03-07 09:05:01 +0100 WAT"},
      {"String form of an unnamed zone", "2006-01-02 15:04:05.999999999 -0700 MST",
       "2015-03-07 09:05:01.5 +0200 +0200", "2015-03-07 09:05:01.5 +0200 +0200"},
      {"offset in the name position", UnixDate, "Sat Mar  7 09:05:01 -0530 2015",
       "2015-03-07 09:05:01 -0530 -0530"},
      {"no zone is UTC", ANSIC, "Sat Mar  7 09:05:01 2015", "2015-03-07 09:05:01 +0000 UTC"},
      {"blanks match runs of blanks", ANSIC, "Sat Mar 7 09:05:01 2015",
       "2015-03-07 09:05:01 +0000 UTC"},
      {"unshown fraction", DateTime, "2015-03-07 09:05:01.123456789",
       "2015-03-07 09:05:01.123456789 +0000 UTC"},
      {"unshown comma fraction", DateTime, "2015-03-07 09:05:01,5",
       "2015-03-07 09:05:01.5 +0000 UTC"},
      {"9s take every digit", "15:04:05.999", "09:05:01.1234",
       "0000-01-01 09:05:01.1234 +0000 UTC"},
      {"9s allow no fraction", "15:04:05.999", "09:05:01", "0000-01-01 09:05:01 +0000 UTC"},
      {"names ignore case", "January 2 2006 Mon", "MARCH 7 2015 sAt",
       "2015-03-07 00:00:00 +0000 UTC"},
      {"kitchen", Kitchen, "9:05PM", "0000-01-01 21:05:00 +0000 UTC"},
      {"12AM is midnight", "3:04pm", "12:30am", "0000-01-01 00:30:00 +0000 UTC"},
      {"12PM is noon", "03:04PM", "12:30PM", "0000-01-01 12:30:00 +0000 UTC"},
      {"two-digit year 69", "06-01-02", "69-01-02", "1969-01-02 00:00:00 +0000 UTC"},
      {"two-digit year 68", "06-01-02", "68-01-02", "2068-01-02 00:00:00 +0000 UTC"},
      {"day past month end rolls over", DateOnly, "2015-02-30", "2015-03-02 00:00:00 +0000 UTC"},
      {"day 0 rolls back", DateOnly, "2015-03-00", "2015-02-28 00:00:00 +0000 UTC"},
      {"year day", "2006 002", "2016 060", "2016-02-29 00:00:00 +0000 UTC"},
      {"padded year day", "2006 __2", "2015   7", "2015-01-07 00:00:00 +0000 UTC"},
      {"year day matching month", "2006-01 002", "2015-03 066", "2015-03-07 00:00:00 +0000 UTC"},
      {"seconds offset", "2006-01-02 -07:00:00", "2015-03-07 -04:56:02",
       "2015-03-07 00:00:00 -0456 -0456"},
      {"short offset", "2006-01-02 Z07", "2015-03-07 +05", "2015-03-07 00:00:00 +0500 +0500"},
      {"one-digit fields", "2006-1-2 3:4:5", "2015-3-7 9:5:1", "2015-03-07 09:05:01 +0000 UTC"},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.value);
    // Stops at the first row that fails to parse, since the next line reads the value.
    ASSERT_TRUE(t.ok()) << c.rule << ": " << t.error().message();
    EXPECT_EQ(t->String(), c.want) << c.rule;
  }
}

// Compares Location pointers, which the String() texts above cannot do: an offset that fits the
// local zone must yield Local() itself, and Z must yield UTC() itself.
TEST(Parse, ZonesResolveToTheRightLocation) {
  auto local = Parse(RFC3339, "2015-03-07T09:05:01+01:00");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->Location(), Local());
  auto utc = Parse(RFC3339, "2015-03-07T09:05:01Z");
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->Location(), UTC());
  auto gmt = Parse(RFC1123, "Sat, 07 Mar 2015 09:05:01 GMT+3");
  ASSERT_TRUE(gmt.ok());
  // GMT+3 is three hours ahead of UTC, so 09:05:01 there is 06:05:01 UTC.
  EXPECT_EQ(gmt->Unix(), Date(2015, March, 7, 6, 5, 1, 0, UTC()).Unix());
}

// The given location stands in for the defaults of Parse: a value without a zone is read as its
// wall clock, and an abbreviation is looked up in it.
TEST(Parse, InLocation) {
  const Location* ny = Zone("America/New_York");
  auto t = ParseInLocation(DateTime, "2015-07-04 12:00:00", ny);
  ASSERT_TRUE(t.ok());
  // New York is on summer time in July, so noon gets the offset -0400 and the name EDT.
  EXPECT_EQ(t->String(), "2015-07-04 12:00:00 -0400 EDT");
  auto est = ParseInLocation(RFC1123, "Sun, 04 Jan 2015 12:00:00 EST", ny);
  ASSERT_TRUE(est.ok());
  // EST is an abbreviation New York uses, so the result carries that location and not a fixed zone
  // made up from the name.
  EXPECT_EQ(est->Location(), ny);
  // Noon at five hours behind UTC is 17:00 UTC.
  EXPECT_EQ(est->UTC().Hour(), 17);
}

// Formats each time, parses the text with the same layout and formats again. The layouts are split
// by what can be asked of the result: the same instant, or just the same text.
TEST(Parse, FormatRoundTrips) {
  // The set includes a fixed zone, the local zone in summer with a 5 ns fraction, the last
  // nanosecond of 1999, and a leap day in a zone without a name.
  const Time times[] = {Sample(), Date(2015, July, 7, 9, 5, 1, 5, Local()),
                        Date(1999, December, 31, 23, 59, 59, 999999999, UTC()),
                        Date(2000, February, 29, 0, 0, 0, 0, FixedZone("", 9 * 3600))};
  // Layouts that keep every field: the instant survives the trip.
  const std::string_view exact[] = {RFC3339Nano, "2006-01-02 15:04:05.000000000 -07:00:00",
                                    "Monday January _2 2006 002 03:04:05.999999999 PM Z070000",
                                    "06 1 2 15 4 5,999999999 -0700 MST"};
  // Layouts that drop some: parsing and formatting again gives the same text.
  const std::string_view lossy[] = {RubyDate, RFC850, Kitchen, StampMicro, "Jan 2 3pm"};
  for (const Time& t : times) {
    for (std::string_view layout : exact) {
      std::string text = t.Format(layout);
      auto back = Parse(layout, text);
      ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
      // Equal looks at the instant alone; operator== would also compare the locations, and the
      // parsed time may have another one.
      EXPECT_TRUE(back->Equal(t)) << layout << " " << text << " -> " << back->String();
      EXPECT_EQ(back->Format(layout), text);
    }
    for (std::string_view layout : lossy) {
      std::string text = t.Format(layout);
      auto back = Parse(layout, text);
      ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
      // Only the text can be compared here. RFC850 keeps just the abbreviation, so PST comes back
      // with offset 0 and thus as another instant that prints the same. February 29 also survives
      // the layouts without a year, because the default year 0 is a leap year.
      EXPECT_EQ(back->Format(layout), text);
    }
  }
}

// Holds the complete expected message, so the quoting and the text left over at the point of
// failure are checked as well.
struct ParseErrorCase {
  std::string_view layout;
  const char* value;
  const char* want;
};

// Messages come in two forms. A mismatch quotes the rest of the value and the layout element it
// was held against; a field that reads well but is out of range, or text left at the end, gets a
// short reason after the value.
TEST(Parse, Errors) {
  // Day 32 fails in any month, whereas February 30 is accepted and rolls over, as the table of
  // values shows. Second 60 is refused. A fraction takes at most nine digits, so the tenth is
  // reported as extra text. Day 366 does not exist in 2015, and day 066 of that year is March 7,
  // which contradicts month 02. The expected texts are raw strings, so the backslashes in the last
  // row are part of the message: unprintable bytes and quotes arrive escaped.
  const ParseErrorCase cases[] = {
      {DateOnly, "x", R"(parsing time "x" as "2006-01-02": cannot parse "x" as "2006")"},
      {DateOnly, "2006-13-01", R"(parsing time "2006-13-01": month out of range)"},
      {DateOnly, "2006-01-32", R"(parsing time "2006-01-32": day out of range)"},
      {DateOnly, "2006-1-02",
       R"(parsing time "2006-1-02" as "2006-01-02": cannot parse "1-02" as "01")"},
      {DateOnly, "2006/01/02",
       R"(parsing time "2006/01/02" as "2006-01-02": cannot parse "/01/02" as "-")"},
      {DateOnly, "2006-01-02 extra", R"(parsing time "2006-01-02 extra": extra text: " extra")"},
      {RFC3339, "2006-01-02T15:04:05",
       R"(parsing time "2006-01-02T15:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {TimeOnly, "25:00:00", R"(parsing time "25:00:00": hour out of range)"},
      {TimeOnly, "12:60:00", R"(parsing time "12:60:00": minute out of range)"},
      {TimeOnly, "12:00:60", R"(parsing time "12:00:60": second out of range)"},
      {"15:04:05.000", "12:00:00.12",
       R"(parsing time "12:00:00.12" as "15:04:05.000": cannot parse ".12" as ".000")"},
      {"15:04:05.000000000", "12:00:00.1234567890",
       R"(parsing time "12:00:00.1234567890": extra text: "0")"},
      {Kitchen, "3:04XM", R"(parsing time "3:04XM" as "3:04PM": cannot parse "XM" as "PM")"},
      {RFC1123, "Sat, 07 Mar 2015 09:05:01 cet",
       R"(parsing time "Sat, 07 Mar 2015 09:05:01 cet" as "Mon, 02 Jan 2006 15:04:05 MST": cannot parse "cet" as "MST")"},
      {"Mon", "Xyz", R"(parsing time "Xyz" as "Mon": cannot parse "Xyz" as "Mon")"},
      {"2006 002", "2015 366", R"(parsing time "2015 366": day-of-year out of range)"},
      {"2006-01 002", "2015-02 066",
       R"(parsing time "2015-02 066": day-of-year does not match month)"},
      {"-0700", "+2500", R"(parsing time "+2500": time zone offset hour out of range)"},
      {"2006", "\xff\"", R"(parsing time "\xff\"" as "2006": cannot parse "\xff\"" as "2006")"},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.value);
    ASSERT_FALSE(t.ok()) << c.value;
    EXPECT_EQ(t.error().message(), c.want);
    // Callers can tell the kind of failure by this code without reading the message.
    EXPECT_TRUE(t.error().is(kParseError));
  }
}

struct DurationStringCase {
  Duration d;
  const char* want;
};

// Below one second a single smaller unit with a fraction is used. From one second on, the text
// starts at the largest unit that is not zero and keeps the smaller ones even when they are zero,
// as in 1h30m0s.
TEST(Duration, String) {
  // The two limits differ by one nanosecond in their text. The magnitude of MinDuration does not
  // fit a signed 64-bit count, so it cannot be printed by negating it first.
  const DurationStringCase cases[] = {
      {Duration(0), "0s"},
      {Duration(1), "1ns"},
      {Duration(1100), "1.1µs"},
      {750 * Microsecond, "750µs"},
      {Duration(2200000), "2.2ms"},
      {Duration(12345678), "12.345678ms"},
      {Duration(3300000000), "3.3s"},
      {4 * Minute + 5 * Second, "4m5s"},
      {4 * Minute + 5001 * Millisecond, "4m5.001s"},
      {5 * Hour + 6 * Minute + 7001 * Millisecond, "5h6m7.001s"},
      {8 * Minute + Duration(1), "8m0.000000001s"},
      {Hour + 30 * Minute, "1h30m0s"},
      {Hour + 2 * Minute + 3500 * Millisecond, "1h2m3.5s"},
      {Duration(-1), "-1ns"},
      {-90 * Second, "-1m30s"},
      {MaxDuration, "2562047h47m16.854775807s"},
      {MinDuration, "-2562047h47m16.854775808s"},
  };
  // On failure the raw count is shown, as String() is the function being tested.
  for (const auto& c : cases) EXPECT_EQ(c.d.String(), c.want) << c.d.count();
}

struct DurationParseCase {
  const char* in;
  Duration want;
};

// A duration is an optional sign and then numbers with units, which are summed, so their order is
// free: 10.5s4m is 4 minutes and 10.5 seconds. Zero is the only number accepted here without a
// unit.
TEST(Duration, Parse) {
  // The two escaped spellings are the micro sign U+00B5 and the Greek letter mu U+03BC in UTF-8.
  // The long fraction of an hour is slightly less than 1200000000000 ns but must give exactly 20
  // minutes, so it may not just be cut to whole nanoseconds. The magnitude 9223372036854775808 is
  // valid only behind a minus sign.
  const DurationParseCase cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"5s", 5 * Second},
      {"-5s", -5 * Second},
      {"+5s", 5 * Second},
      {"5.6s", 5 * Second + 600 * Millisecond},
      {"5.s", 5 * Second},
      {".5s", 500 * Millisecond},
      {"1.004s", 1004 * Millisecond},
      {"100.00100s", 100 * Second + Millisecond},
      {"10ns", 10 * Nanosecond},
      {"11us", 11 * Microsecond},
      {"12\xC2\xB5s", 12 * Microsecond},
      {"12\xCE\xBCs", 12 * Microsecond},
      {"13ms", 13 * Millisecond},
      {"15m", 15 * Minute},
      {"16h", 16 * Hour},
      {"3h30m", 3 * Hour + 30 * Minute},
      {"10.5s4m", 4 * Minute + 10500 * Millisecond},
      {"-2m3.4s", -(2 * Minute + 3400 * Millisecond)},
      {"1h2m3s4ms5us6ns",
       Hour + 2 * Minute + 3 * Second + 4 * Millisecond + 5 * Microsecond + 6 * Nanosecond},
      {"0.3333333333333333333h", 20 * Minute},
      {"9223372036854775807ns", MaxDuration},
      {"9223372036854775.807us", MaxDuration},
      {"-9223372036854775808ns", MinDuration},
      {"0.100000000000000000000h", 6 * Minute},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.ok()) << c.in << ": " << d.error().message();
    // Compares counts, so a mismatch prints plain nanoseconds.
    EXPECT_EQ(d->count(), c.want.count()) << c.in;
  }
}

// A number needs at least one digit on either side of the point, and a unit after it. The rows
// about range cover three ways to overflow: in the number itself, when multiplied by its unit, and
// in the sum of two parts that are each in range.
TEST(Duration, ParseErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1.5x2s", R"(time: unknown unit "x" in duration "1.5x2s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775807ns9223372036854775807ns",
       R"(time: invalid duration "9223372036854775807ns9223372036854775807ns")"},
  };
  for (const auto& [in, want] : cases) {
    auto d = ParseDuration(in);
    ASSERT_FALSE(d.ok()) << in;
    EXPECT_EQ(d.error().message(), want);
    EXPECT_TRUE(d.error().is(kDurationError));
  }
}

TEST(Duration, UnitsAndRounding) {
  using namespace std::chrono_literals;
  EXPECT_DOUBLE_EQ((Hour + 30 * Minute).Hours(), 1.5);
  EXPECT_DOUBLE_EQ((90 * Second).Minutes(), 1.5);
  EXPECT_DOUBLE_EQ((1500 * Millisecond).Seconds(), 1.5);
  EXPECT_EQ((1500 * Millisecond).Milliseconds(), 1500);
  EXPECT_EQ(Duration(std::chrono::milliseconds(3)), 3 * Millisecond);
  // The 30.5 seconds are dropped, which leaves 75 minutes.
  EXPECT_EQ(Duration(1h + 15min + 30500ms).Truncate(Minute), 75 * Minute);
  // Exactly half a unit rounds away from zero, so 75m30s becomes 76 minutes, and its negative
  // becomes -76 minutes below.
  EXPECT_EQ(Duration(1h + 15min + 30s).Round(Minute), 76 * Minute);
  EXPECT_EQ(Duration(-(1h + 15min + 30s)).Round(Minute), -76 * Minute);
  // A unit of zero leaves the duration as it is.
  EXPECT_EQ(Duration(1h + 15min).Round(Duration(0)), 75 * Minute);
  // The last part hour is over 47 minutes, so rounding would go up to 2562048h, beyond the range.
  // The result stays at the limit, and the negative side does the same.
  EXPECT_EQ(MaxDuration.Round(Hour), MaxDuration);
  EXPECT_EQ(MinDuration.Round(Hour), MinDuration);
  // The positive counterpart of MinDuration is one more than the type can hold, so MaxDuration is
  // returned.
  EXPECT_EQ(MinDuration.Abs(), MaxDuration);
  EXPECT_EQ((-3 * Second).Abs(), 3 * Second);
}

// The time is computed while the table is built, so rows can mix Date with AddDate and different
// zones.
struct DateCase {
  const char* rule;
  Time got;
  const char* want;
};

// Out-of-range fields carry into the next larger one, and AddDate follows the same rule: October
// 31 plus a month is November 31, hence December 1.
TEST(Time, DateNormalisesAndAddDate) {
  // Month 0 is December of the year before, so -12 is December 2013 and -13 is November 2013. In
  // the row where every field overflows, the carries run upwards: 61 s and one from the
  // nanoseconds give 62 s, then 62 min, then 26 h, which ends at 02:02:02 on the next day. 02:30
  // on 2015-03-29 does not exist in Berlin; it is taken with the offset before the change and so
  // appears as 03:30 CEST. 02:30 on 2015-10-25 happens twice, and the later one, in CET, is
  // chosen.
  const DateCase cases[] = {
      {"month 13", Date(2015, 13, 1), "2016-01-01 00:00:00 +0000 UTC"},
      {"month 0", Date(2015, 0, 1), "2014-12-01 00:00:00 +0000 UTC"},
      {"month -13", Date(2015, -13, 1), "2013-11-01 00:00:00 +0000 UTC"},
      {"day 0", Date(2015, 3, 0), "2015-02-28 00:00:00 +0000 UTC"},
      {"leap day 0", Date(2016, 3, 0), "2016-02-29 00:00:00 +0000 UTC"},
      {"every field overflows", Date(2015, 1, 1, 25, 61, 61, 1000000005),
       "2015-01-02 02:02:02.000000005 +0000 UTC"},
      {"negative hour", Date(2015, 1, 1, -1), "2014-12-31 23:00:00 +0000 UTC"},
      {"negative nanoseconds", Date(2015, 1, 1, 0, 0, 0, -1),
       "2014-12-31 23:59:59.999999999 +0000 UTC"},
      {"Oct 31 + 1 month", Date(2011, 10, 31).AddDate(0, 1, 0), "2011-12-01 00:00:00 +0000 UTC"},
      {"Feb 29 + 1 year", Date(2012, 2, 29).AddDate(1, 0, 0), "2013-03-01 00:00:00 +0000 UTC"},
      {"minus days", Date(2015, 3, 1).AddDate(0, 0, -1), "2015-02-28 00:00:00 +0000 UTC"},
      {"keeps zone and clock", Date(2015, 3, 28, 12, 0, 0, 0, Local()).AddDate(0, 0, 1),
       "2015-03-29 12:00:00 +0200 CEST"},
      {"gap at spring change", Date(2015, 3, 29, 2, 30, 0, 0, Local()),
       "2015-03-29 03:30:00 +0200 CEST"},
      {"overlap at autumn change", Date(2015, 10, 25, 2, 30, 0, 0, Local()),
       "2015-10-25 02:30:00 +0100 CET"},
      {"rule past the last transition", Date(2100, 7, 1, 12, 0, 0, 0, Local()),
       "2100-07-01 12:00:00 +0200 CEST"},
      {"rule winter", Date(2100, 12, 1, 12, 0, 0, 0, Local()), "2100-12-01 12:00:00 +0100 CET"},
      {"southern rule summer", Date(2100, 1, 1, 12, 0, 0, 0, Zone("Australia/Sydney")),
       "2100-01-01 12:00:00 +1100 AEDT"},
      {"southern rule winter", Date(2100, 7, 1, 12, 0, 0, 0, Zone("Australia/Sydney")),
       "2100-07-01 12:00:00 +1000 AEST"},
      {"before the first transition", Date(1800, 1, 1, 0, 0, 0, 0, Zone("America/New_York")),
       "1800-01-01 00:00:00 -0456 LMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.String(), c.want) << c.rule;
}

// The ISO year is kept apart from the calendar year because the two can differ around New Year.
struct CalendarCase {
  Time t;
  Weekday weekday;
  int yearDay;
  int isoYear, isoWeek;
};

// An ISO week belongs to the year that contains its Thursday. Saturday 2005-01-01 follows Thursday
// 2004-12-30, so it lies in week 53 of 2004, while Monday 2008-12-29 precedes Thursday 2009-01-01
// and lies in week 1 of 2009. The last row checks that weekdays also hold before year 1.
TEST(Time, CalendarFields) {
  const CalendarCase cases[] = {
      {Date(2006, 1, 2), Monday, 2, 2006, 1},        {Date(2005, 1, 1), Saturday, 1, 2004, 53},
      {Date(2008, 12, 29), Monday, 364, 2009, 1},    {Date(2010, 1, 3), Sunday, 3, 2009, 53},
      {Date(2016, 12, 31), Saturday, 366, 2016, 52}, {Time(), Monday, 1, 1, 1},
      {Date(-1, 12, 31), Friday, 365, -1, 52},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.Weekday(), c.weekday) << c.t;
    EXPECT_EQ(c.t.YearDay(), c.yearDay) << c.t;
    EXPECT_EQ(c.t.ISOWeek().year, c.isoYear) << c.t;
    EXPECT_EQ(c.t.ISOWeek().week, c.isoWeek) << c.t;
  }
  // The fields are those of the time's own zone, not of UTC or the local zone.
  const Time t = Sample();
  EXPECT_EQ(t.Year(), 2009);
  EXPECT_EQ(t.Month(), February);
  EXPECT_EQ(t.Day(), 4);
  EXPECT_EQ(t.Hour(), 21);
  EXPECT_EQ(t.Minute(), 0);
  EXPECT_EQ(t.Second(), 57);
  EXPECT_EQ(t.Nanosecond(), 12345600);
  EXPECT_EQ(t.Zone().name, "PST");
  EXPECT_EQ(t.Zone().offset, -8 * 3600);
  // 21:00 at eight hours behind UTC is 05:00 UTC on the following day.
  EXPECT_EQ(t.UTC().Day(), 5);
  EXPECT_EQ(MonthName(March), "March");
  // A month outside 1 to 12 gives a text with its number instead of a name.
  EXPECT_EQ(MonthName(static_cast<Month>(13)), "%!Month(13)");
  EXPECT_EQ(WeekdayName(Saturday), "Saturday");
}

TEST(Time, UnixAndZero) {
  EXPECT_TRUE(Time().IsZero());
  // The zero time is January 1 of year 1, which is 719162 days of 86400 seconds before 1970.
  EXPECT_EQ(Time().Unix(), -62135596800);
  EXPECT_FALSE(Unix(0, 0).IsZero());
  // operator== needs equal locations too. Unix returns a time in the local zone, hence the call to
  // UTC() before comparing.
  EXPECT_EQ(Unix(1136239445, 0).UTC(), Date(2006, 1, 2, 22, 4, 5));
  EXPECT_EQ(Unix(1136239445, 0).Location(), Local());
  // Nanoseconds outside 0 to 999999999 are carried into the seconds: -1 borrows one, and
  // 2500000000 adds two on the next line.
  EXPECT_EQ(Unix(0, -1).UTC().String(), "1969-12-31 23:59:59.999999999 +0000 UTC");
  EXPECT_EQ(Unix(0, 2500000000).Unix(), 2);
  const Time t = Date(2015, 3, 7, 9, 5, 1, 123456789, UTC());
  EXPECT_EQ(t.UnixNano(), 1425719101123456789);
  // The coarser counts drop the digits they cannot hold, so .123456789 gives 123 milliseconds and
  // 123456 microseconds.
  EXPECT_EQ(t.UnixMilli(), 1425719101123);
  EXPECT_EQ(t.UnixMicro(), 1425719101123456);
  EXPECT_TRUE(Unix(0, t.UnixNano()).Equal(t));
  // The millisecond count has lost the finer digits, so it is compared with the truncated time.
  EXPECT_TRUE(UnixMilli(1425719101123).Equal(t.Truncate(Millisecond)));
}

TEST(Time, ComparisonAndArithmetic) {
  const Time a = Date(2015, 3, 7, 9, 0, 0, 0, UTC());
  const Time b = a.In(Local());
  EXPECT_TRUE(a.Equal(b));
  // The same instant in another location is not equal under operator==. Use Equal or Compare to
  // ask about the instant alone.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == b.UTC());
  EXPECT_EQ(b.Location()->String(), "Europe/Berlin");  // the zone TZ names
  const Time c = a + 90 * Minute;
  EXPECT_EQ(c - a, 90 * Minute);
  EXPECT_EQ(a.Sub(c), -90 * Minute);
  EXPECT_TRUE(a.Before(c));
  EXPECT_TRUE(c.After(a));
  EXPECT_EQ(a.Compare(c), -1);
  EXPECT_EQ(c.Compare(a), 1);
  EXPECT_EQ(a.Compare(b), 0);
  // A Duration spans about 292 years either way, so a difference of 2999 years stops at the limit
  // on the side of its sign instead of wrapping.
  EXPECT_EQ(Time().Sub(Date(3000, 1, 1)), MinDuration);
  EXPECT_EQ(Date(3000, 1, 1).Sub(Time()), MaxDuration);
  EXPECT_EQ((a - Duration(1)).String(), "2015-03-07 08:59:59.999999999 +0000 UTC");
}

TEST(Time, TruncateAndRound) {
  const Time t = Date(2012, 1, 1, 12, 15, 30, 918273645, UTC());
  EXPECT_EQ(t.Truncate(Second).Format(RFC3339Nano), "2012-01-01T12:15:30Z");
  // The fraction .918 is over half a second, so rounding goes up where Truncate above went down.
  EXPECT_EQ(t.Round(Second).Format(RFC3339Nano), "2012-01-01T12:15:31Z");
  EXPECT_EQ(t.Round(Minute).Format(RFC3339Nano), "2012-01-01T12:16:00Z");
  // 15 minutes and 30 seconds are less than half an hour, so the time rounds down.
  EXPECT_EQ(t.Round(Hour).Format(RFC3339Nano), "2012-01-01T12:00:00Z");
  EXPECT_EQ(t.Truncate(Millisecond).Format(RFC3339Nano), "2012-01-01T12:15:30.918Z");
  // A unit of zero or less changes nothing.
  EXPECT_EQ(t.Round(Duration(0)), t);
  EXPECT_EQ(t.Truncate(-Second), t);
  // Exactly half a minute rounds up.
  EXPECT_EQ(Date(2012, 1, 1, 12, 0, 30).Round(Minute).Minute(), 1);
  // Rounding is on the absolute instant; for a whole-hour zone it agrees
  // with the wall clock, and the location is kept.
  const Time berlin = t.In(Local());
  // 12:15 UTC is 13:15 in Berlin, which truncates to 13:00.
  EXPECT_EQ(berlin.Truncate(Hour).Format("15:04 MST"), "13:00 CET");
  // Truncation goes towards the earlier instant even before the zero time. Cutting towards zero
  // would give 11:00 here.
  EXPECT_EQ(Date(-1, 6, 1, 10, 30).Truncate(Hour).Format(RFC3339), "-0001-06-01T10:00:00Z");
  // Weeks since the zero time (a Monday) start on Mondays, before it too.
  const Duration week = 7 * 24 * Hour;
  // 2012-01-01 is a Sunday, so its week began on Monday, December 26.
  EXPECT_EQ(t.Truncate(week).Format(RFC3339), "2011-12-26T00:00:00Z");
  for (const Time& u : {Date(-1, 6, 1, 10, 30), Date(1, 1, 1), Date(3000, 2, 3, 4, 5, 6, 7)}) {
    const Time monday = u.Truncate(week);
    EXPECT_EQ(monday.Weekday(), Monday) << u;
    // A difference from 0 up to but not including a week shows that this is the nearest Monday at
    // or before the time, for dates on both sides of the zero time.
    EXPECT_GE(u.Sub(monday), Duration(0)) << u;
    EXPECT_LT(u.Sub(monday), week) << u;
  }
  // 3 ns does not divide a second evenly, so the result depends on the seconds as well as the
  // nanosecond field. A multiple of 3 is at most 1 ns away from any count, and rounding one again
  // must leave it alone.
  const Time odd = Date(2012, 1, 1, 0, 0, 0, 7);
  EXPECT_LE(odd.Round(Duration(3)).Sub(odd).Abs(), Duration(1));
  EXPECT_EQ(odd.Round(Duration(3)).Round(Duration(3)), odd.Round(Duration(3)));
}

TEST(Time, Chrono) {
  const auto now = std::chrono::system_clock::now();
  const Time t = Time::FromChrono(now);
  EXPECT_EQ(t.ToChrono(), now);
  EXPECT_EQ(t.Location(), Local());
  // Year 1 is expected as the earliest time point. A clock that counts nanoseconds in 64 bits
  // reaches back only to 1677, so the instant has to be clamped.
  EXPECT_EQ(Time().ToChrono(), std::chrono::system_clock::time_point::min());
  // The bound is wide so that a slow machine does not fail the test.
  EXPECT_LT(Since(t), Minute);
  EXPECT_GE(Since(t), Duration(0));
}

TEST(Location, Loading) {
  auto utc = LoadLocation("UTC");
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(*utc, UTC());
  EXPECT_EQ(*LoadLocation(""), UTC());
  EXPECT_EQ(*LoadLocation("Local"), Local());
  // Pointers are compared: loading a name twice must give the same Location, because operator== on
  // times depends on it.
  EXPECT_EQ(Zone("Europe/Paris"), Zone("Europe/Paris"));
  EXPECT_EQ(Zone("Europe/Paris")->String(), "Europe/Paris");
  // Fixed zones are shared too, by name and offset together; the same name with another offset is
  // a different zone.
  EXPECT_EQ(FixedZone("X", 60), FixedZone("X", 60));
  EXPECT_NE(FixedZone("X", 60), FixedZone("X", 120));

  // Names with a leading slash or a .. part are refused as invalid. Europe is well formed but
  // names a group of zones, so it is reported as unknown.
  const std::pair<const char*, const char*> bad[] = {
      {"Nowhere/Land", "unknown time zone Nowhere/Land"},
      {"../etc/passwd", "time: invalid location name"},
      {"/etc/localtime", "time: invalid location name"},
      {"Europe", "unknown time zone Europe"},
  };
  for (const auto& [name, want] : bad) {
    auto loc = LoadLocation(name);
    ASSERT_FALSE(loc.ok()) << name;
    EXPECT_EQ(loc.error().message(), want);
    EXPECT_TRUE(loc.error().is(kLocationError));
  }
}

// A TZif v2 file without transitions whose footer rule says everything, as
// the slim zone files are written.
std::string SlimZoneFile(std::string_view rule) {
  std::string block;
  // Appends the highest byte first, as TZif requires: 3600 goes out as 00 00 0E 10.
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) block.push_back(static_cast<char>(v >> s));
  };
  // Writes a 44-byte header of magic, version, reserved bytes and six counts, then the single zone
  // type and its name. The counts must match what follows: one type of six bytes and four
  // characters.
  auto header = [&] {
    block += "TZif2";
    block.append(15, '\0');
    for (uint32_t n : {0u, 0u, 0u, 0u, 1u, 4u}) be32(n);  // isut isstd leap time type chars
    be32(3600);                                           // CET, +1h
    // These two bytes complete the type record: not summer time, and a name starting at index 0.
    block.push_back('\0');
    block.push_back('\0');
    // The length 4 takes in the terminating zero byte, which the character count includes.
    block.append("CET", 4);
  };
  // Version 2 files hold a block with 32-bit times and then one with 64-bit times. With no
  // transitions or leap seconds there are no times to store, so both blocks have the same bytes.
  header();
  header();
  // The footer rule stands between two newlines.
  block += "\n";
  block += rule;
  block += "\n";
  return block;
}

TEST(Location, TZifData) {
  // The rule puts the start of summer time on the last Sunday of March at 02:00, the default hour,
  // and its end on the last Sunday of October at 03:00. CEST has no offset of its own and is one
  // hour ahead of CET.
  auto loc = LoadLocationFromTZData("Slim/Berlin", SlimZoneFile("CET-1CEST,M3.5.0,M10.5.0/3"));
  ASSERT_TRUE(loc.ok()) << loc.error().message();
  EXPECT_EQ(Date(2024, 7, 1, 12, 0, 0, 0, *loc).Format("-0700 MST"), "+0200 CEST");
  EXPECT_EQ(Date(2024, 1, 1, 12, 0, 0, 0, *loc).Format("-0700 MST"), "+0100 CET");
  // 2024-03-31 01:00 UTC is the change.
  const Time change = Date(2024, 3, 31, 1, 0, 0, 0, UTC());
  // One nanosecond before the change the clock still shows CET, and at the change it jumps from
  // 02:00 to 03:00, so no time between them appears.
  EXPECT_EQ((change - Duration(1)).In(*loc).Format("15:04:05.999999999 MST"),
            "01:59:59.999999999 CET");
  EXPECT_EQ(change.In(*loc).Format("15:04 MST"), "03:00 CEST");

  // POSIX rules count offsets west of Greenwich as positive, so -3:30 means +03:30. A name with
  // digits or a sign needs the angle brackets, which are not part of it.
  auto fixedRule = LoadLocationFromTZData("Rule/Fixed", SlimZoneFile("<+0330>-3:30"));
  ASSERT_TRUE(fixedRule.ok());
  EXPECT_EQ(Date(2030, 1, 1, 0, 0, 0, 0, *fixedRule).Format("-07:00 MST"), "+03:30 +0330");

  std::string truncated = SlimZoneFile("CET-1");
  // 30 bytes end inside the 44-byte header, among the counts.
  truncated.resize(30);
  // The last entry is 65 bytes, long enough for a header, so it has to fail on its wrong magic and
  // not on its length.
  for (const std::string& data : {std::string(), std::string("TZif"), truncated,
                                  std::string("TZ1f2") + std::string(60, '\0')}) {
    auto bad = LoadLocationFromTZData("bad", data);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "malformed time zone information");
  }
}

// Eight threads load the same zone, create fixed zones and format times at once, which exercises
// the shared zone tables under contention.
TEST(Location, SharedBetweenThreads) {
  std::vector<std::thread> threads;
  // Sized up front, so each thread can write its own element without a lock and nothing is
  // reallocated meanwhile.
  std::vector<const Location*> got(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&got, i] {
      auto loc = LoadLocation("Asia/Tokyo");
      got[i] = loc.ok() ? *loc : nullptr;
      (void)FixedZone("T", i % 2);
      (void)Date(2020, 1, 1, 0, 0, 0, 0, got[i]).String();
    });
  }
  // All threads must be done before got is read below and before the vectors are destroyed.
  for (auto& t : threads) t.join();
  // Whichever thread loaded the zone first, they must all end up with the same pointer.
  for (const Location* loc : got) EXPECT_EQ(loc, got[0]);
}

}  // namespace
}  // namespace vorn::gotime
