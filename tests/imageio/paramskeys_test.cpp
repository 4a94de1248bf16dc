// The record's properties by text key: every key read after a known record,
// every writable key written and read back, the clean-up of keys, the texts
// of each type and what unreadable or hostile input gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ieparams.h"
#include "iesettings.h"
#include "iestrings.h"
#include "imageio.h"

namespace {

using P = TIOParamsVals;

// Every test runs with a full stop, a comma and a two-byte separator
// (U+066B, as in Arabic locales) as the locale's decimal separator, and with
// day.month.year as its short date.
class ParamsKeys : public ::testing::TestWithParam<std::string> {
protected:
  // Saves the process-wide separator and short-date format before overwriting them, so TearDown
  // can put them back. Every TEST_P runs once per parameter, and without the restore the last
  // run's settings would carry into other suites.
  void SetUp() override {
    savedSeparator_ = IEGlobalSettings().DecimalSeparator;
    savedDate_ = IEGlobalSettings().ShortDateFormat;
    IEGlobalSettings().DecimalSeparator = GetParam();
    IEGlobalSettings().ShortDateFormat = "%d.%m.%Y";
  }
  // Restores both settings even when a test changed ShortDateFormat itself, as
  // TGADateIsTheLocalesShortDate does once for each of its formats.
  void TearDown() override {
    IEGlobalSettings().DecimalSeparator = savedSeparator_;
    IEGlobalSettings().ShortDateFormat = savedDate_;
  }
  // The record of an image object, so that ABORTING has an owner.
  TImageIO io_;
  // Bound to the record that io_ owns. io_ is declared first, so it is built before this reference
  // is taken. Tests that need a record without an owner build a bare P instead.
  P& p_ = io_.Params();

private:
  std::string savedSeparator_, savedDate_;
};

// Runs every TEST_P three times, once per separator. The third value is the two UTF-8 bytes of
// U+066B, so a separator longer than one byte is covered.
INSTANTIATE_TEST_SUITE_P(
    Separators, ParamsKeys, ::testing::Values(std::string("."), std::string(","), std::string("\xD9\xAB")),
    [](const ::testing::TestParamInfo<std::string>& i) {
      // Test names must be identifiers, so the lambda maps each separator to a word. Any value
      // other than "." and "," is named ArabicSeparator.
      return std::string(i.param == "." ? "FullStop" : i.param == "," ? "Comma" : "ArabicSeparator");
    });

// Converts UTF-16 to UTF-8, so expectations compare std::string values and failure messages print
// readable text.
std::string U8(const std::u16string& s) { return ie::ToUTF8(s); }

// Builds the day value for y-m-d through the library's own encoder. An impossible date records a
// test failure and yields 0, so a typo in a table shows up instead of silently comparing against
// day 0.
TIEDateTime Date(int32_t y, int32_t m, int32_t d) {
  TIEDateTime v = 0;
  EXPECT_TRUE(IEEncodeDate(y, m, d, v));
  return v;
}

// ------------------------------------------------------------ the 255 keys

// One key: how the known record sets its property (straight into the field
// where a setter would write others too, so that every key shows a value of
// its own) and the text the key then reads.
struct KeyRow {
  // The key as the lookup lists it, or an indexed form such as COLORMAPITEM2 that needs a concrete
  // index to be read.
  const char* Key;
  // The exact text GetProperty must give once every row's Set has run on the same record.
  std::u16string Text;
  // Writes the field behind the key. An empty lambda marks a key computed from other rows' fields,
  // such as EXIF_GPSLATITUDE, FILETYPESTR or ORIGINALHEIGHT.
  void (*Set)(P& p);
};

// One row per listed key, 255 in all, in ASCII order. COLORMAPCOUNT must come before
// COLORMAPITEM2, because its Set allocates the three-entry palette that the item row writes into.
// The latitude text traces as 48 + 30/60 + 36/3600 = 48.51, negated for ref S. The longitude is 2
// + 15/60 + 18/3600 = 2.255, negated for W.
const KeyRow kRows[] = {
    {"ABORTING", u"1", [](P& p) { p.ImageIO()->SetAborting(true); }},
    {"AVI_FRAMECOUNT", u"10", [](P& p) { p.fAVI_FrameCount = 10; }},
    {"AVI_FRAMEDELAYTIME", u"40.5", [](P& p) { p.fAVI_FrameDelayTime = 40.5; }},
    {"BITSPERSAMPLE", u"16", [](P& p) { p.fBitsPerSample = 16; }},
    {"BMPRAW_CHANNELORDER", u"1", [](P& p) { p.fBMPRAW_ChannelOrder = coBGR; }},
    {"BMPRAW_DATAFORMAT", u"2", [](P& p) { p.fBMPRAW_DataFormat = dfTextHex; }},
    {"BMPRAW_HEADERSIZE", u"54", [](P& p) { p.fBMPRAW_HeaderSize = 54; }},
    {"BMPRAW_PLANES", u"1", [](P& p) { p.fBMPRAW_Planes = plPlanar; }},
    {"BMPRAW_ROWALIGN", u"32", [](P& p) { p.fBMPRAW_RowAlign = 32; }},
    {"BMP_COMPRESSION", u"1", [](P& p) { p.fBMP_Compression = ioBMP_RLE; }},
    {"BMP_HANDLETRANSPARENCY", u"1", [](P& p) { p.fBMP_HandleTransparency = true; }},
    {"BMP_VERSION", u"3", [](P& p) { p.fBMP_Version = ioBMP_BMOS2V2; }},
    {"COLORMAPCOUNT", u"3", [](P& p) { p.AllocColorMap(3); }},
    {"COLORMAPITEM2", u"10,20,30", [](P& p) { p.fColorMap[2] = CreateRGB(10, 20, 30); }},
    {"CUR_BACKGROUND", u"1,2,3", [](P& p) { p.fCUR_Background = CreateRGB(1, 2, 3); }},
    {"CUR_IMAGEINDEX", u"6", [](P& p) { p.fCUR_ImageIndex = 6; }},
    {"CUR_XHOTSPOT", u"7", [](P& p) { p.fCUR_XHotSpot = 7; }},
    {"CUR_YHOTSPOT", u"8", [](P& p) { p.fCUR_YHotSpot = 8; }},
    {"DCX_IMAGEINDEX", u"4", [](P& p) { p.fDCX_ImageIndex = 4; }},
    {"DPIX", u"72", [](P& p) { p.fDpiX = 72; }},
    {"DPIY", u"96", [](P& p) { p.fDpiY = 96; }},
    {"ENABLEADJUSTORIENTATION", u"1", [](P& p) { p.fEnableAdjustOrientation = true; }},
    {"EXIF_APERTUREVALUE", u"2.5", [](P& p) { p.fEXIF_ApertureValue = 2.5; }},
    {"EXIF_ARTIST", u"Zoë", [](P& p) { p.fEXIF_Artist = "Zo\xEB"; }},  // Latin-1, as stored
    {"EXIF_BRIGHTNESSVALUE", u"-1.25", [](P& p) { p.fEXIF_BrightnessValue = -1.25; }},
    {"EXIF_COLORSPACE", u"1", [](P& p) { p.fEXIF_ColorSpace = 1; }},
    {"EXIF_COMPRESSEDBITSPERPIXEL", u"3.5", [](P& p) { p.fEXIF_CompressedBitsPerPixel = 3.5; }},
    {"EXIF_CONTRAST", u"2", [](P& p) { p.fEXIF_Contrast = 2; }},
    {"EXIF_COPYRIGHT", u"(c) Ann", [](P& p) { p.fEXIF_Copyright = "(c) Ann"; }},
    {"EXIF_DATETIME", u"2024:05:06 07:08:09", [](P& p) { p.fEXIF_DateTime = "2024:05:06 07:08:09"; }},
    {"EXIF_DATETIMEDIGITIZED", u"2024:05:06 07:08:10", [](P& p) { p.fEXIF_DateTimeDigitized = "2024:05:06 07:08:10"; }},
    {"EXIF_DATETIMEORIGINAL", u"2024:05:06 07:08:11", [](P& p) { p.fEXIF_DateTimeOriginal = "2024:05:06 07:08:11"; }},
    {"EXIF_DIGITALZOOMRATIO", u"1.5", [](P& p) { p.fEXIF_DigitalZoomRatio = 1.5; }},
    {"EXIF_EXIFIMAGEHEIGHT", u"480", [](P& p) { p.fEXIF_ExifImageHeight = 480; }},
    {"EXIF_EXIFIMAGEWIDTH", u"640", [](P& p) { p.fEXIF_ExifImageWidth = 640; }},
    {"EXIF_EXIFVERSION", u"0230", [](P& p) { p.fEXIF_ExifVersion = "0230"; }},
    {"EXIF_EXPOSUREBIASVALUE", u"-0.5", [](P& p) { p.fEXIF_ExposureBiasValue = -0.5; }},
    {"EXIF_EXPOSUREINDEX", u"100.25", [](P& p) { p.fEXIF_ExposureIndex = 100.25; }},
    {"EXIF_EXPOSUREMODE", u"1", [](P& p) { p.fEXIF_ExposureMode = 1; }},
    {"EXIF_EXPOSUREPROGRAM", u"3", [](P& p) { p.fEXIF_ExposureProgram = 3; }},
    {"EXIF_EXPOSURETIME", u"0.004", [](P& p) { p.fEXIF_ExposureTime = 0.004; }},
    {"EXIF_FILESOURCE", u"3", [](P& p) { p.fEXIF_FileSource = 3; }},
    {"EXIF_FLASH", u"16", [](P& p) { p.fEXIF_Flash = 16; }},
    {"EXIF_FLASHPIXVERSION", u"0100", [](P& p) { p.fEXIF_FlashPixVersion = "0100"; }},
    {"EXIF_FNUMBER", u"2.8", [](P& p) { p.fEXIF_FNumber = 2.8; }},
    {"EXIF_FOCALLENGTH", u"35", [](P& p) { p.fEXIF_FocalLength = 35; }},
    {"EXIF_FOCALLENGTHIN35MMFILM", u"50", [](P& p) { p.fEXIF_FocalLengthIn35mmFilm = 50; }},
    {"EXIF_FOCALPLANERESOLUTIONUNIT", u"2", [](P& p) { p.fEXIF_FocalPlaneResolutionUnit = 2; }},
    {"EXIF_FOCALPLANEXRESOLUTION", u"3000.5", [](P& p) { p.fEXIF_FocalPlaneXResolution = 3000.5; }},
    {"EXIF_FOCALPLANEYRESOLUTION", u"3001.5", [](P& p) { p.fEXIF_FocalPlaneYResolution = 3001.5; }},
    {"EXIF_GAINCONTROL", u"1", [](P& p) { p.fEXIF_GainControl = 1; }},
    {"EXIF_GPSALTITUDE", u"35.75", [](P& p) { p.fEXIF_GPSAltitude = 35.75; }},
    {"EXIF_GPSALTITUDEREF", u"1", [](P& p) { p.fEXIF_GPSAltitudeRef = "1"; }},
    {"EXIF_GPSDATESTAMP", u"2024:05:06", [](P& p) { p.fEXIF_GPSDateStamp = "2024:05:06"; }},
    {"EXIF_GPSDESTBEARING", u"90.5", [](P& p) { p.fEXIF_GPSDestBearing = 90.5; }},
    {"EXIF_GPSDESTBEARINGREF", u"T", [](P& p) { p.fEXIF_GPSDestBearingRef = "T"; }},
    {"EXIF_GPSDESTDISTANCE", u"12.5", [](P& p) { p.fEXIF_GPSDestDistance = 12.5; }},
    {"EXIF_GPSDESTDISTANCEREF", u"K", [](P& p) { p.fEXIF_GPSDestDistanceRef = "K"; }},
    {"EXIF_GPSDESTLATITUDEDEGREES", u"10", [](P& p) { p.fEXIF_GPSDestLatitudeDegrees = 10; }},
    {"EXIF_GPSDESTLATITUDEMINUTES", u"11", [](P& p) { p.fEXIF_GPSDestLatitudeMinutes = 11; }},
    {"EXIF_GPSDESTLATITUDEREF", u"S", [](P& p) { p.fEXIF_GPSDestLatitudeRef = "S"; }},
    {"EXIF_GPSDESTLATITUDESECONDS", u"12.5", [](P& p) { p.fEXIF_GPSDestLatitudeSeconds = 12.5; }},
    {"EXIF_GPSDESTLONGITUDEDEGREES", u"20", [](P& p) { p.fEXIF_GPSDestLongitudeDegrees = 20; }},
    {"EXIF_GPSDESTLONGITUDEMINUTES", u"21", [](P& p) { p.fEXIF_GPSDestLongitudeMinutes = 21; }},
    {"EXIF_GPSDESTLONGITUDEREF", u"W", [](P& p) { p.fEXIF_GPSDestLongitudeRef = "W"; }},
    {"EXIF_GPSDESTLONGITUDESECONDS", u"22.5", [](P& p) { p.fEXIF_GPSDestLongitudeSeconds = 22.5; }},
    {"EXIF_GPSDOP", u"1.75", [](P& p) { p.fEXIF_GPSDOP = 1.75; }},
    {"EXIF_GPSIMGDIRECTION", u"180.25", [](P& p) { p.fEXIF_GPSImgDirection = 180.25; }},
    {"EXIF_GPSIMGDIRECTIONREF", u"M", [](P& p) { p.fEXIF_GPSImgDirectionRef = "M"; }},
    // the decimal degrees of the four latitude rows below
    {"EXIF_GPSLATITUDE", u"-48.51", [](P&) {}},
    {"EXIF_GPSLATITUDEDEGREES", u"48", [](P& p) { p.fEXIF_GPSLatitudeDegrees = 48; }},
    {"EXIF_GPSLATITUDEMINUTES", u"30", [](P& p) { p.fEXIF_GPSLatitudeMinutes = 30; }},
    {"EXIF_GPSLATITUDEREF", u"S", [](P& p) { p.fEXIF_GPSLatitudeRef = "S"; }},
    {"EXIF_GPSLATITUDESECONDS", u"36", [](P& p) { p.fEXIF_GPSLatitudeSeconds = 36; }},
    {"EXIF_GPSLONGITUDE", u"-2.255", [](P&) {}},
    {"EXIF_GPSLONGITUDEDEGREES", u"2", [](P& p) { p.fEXIF_GPSLongitudeDegrees = 2; }},
    {"EXIF_GPSLONGITUDEMINUTES", u"15", [](P& p) { p.fEXIF_GPSLongitudeMinutes = 15; }},
    {"EXIF_GPSLONGITUDEREF", u"W", [](P& p) { p.fEXIF_GPSLongitudeRef = "W"; }},
    {"EXIF_GPSLONGITUDESECONDS", u"18", [](P& p) { p.fEXIF_GPSLongitudeSeconds = 18; }},
    {"EXIF_GPSMAPDATUM", u"WGS-84", [](P& p) { p.fEXIF_GPSMapDatum = "WGS-84"; }},
    {"EXIF_GPSMEASUREMODE", u"3", [](P& p) { p.fEXIF_GPSMeasureMode = "3"; }},
    {"EXIF_GPSSATELLITES", u"5", [](P& p) { p.fEXIF_GPSSatellites = "5"; }},
    {"EXIF_GPSSPEED", u"4.5", [](P& p) { p.fEXIF_GPSSpeed = 4.5; }},
    {"EXIF_GPSSPEEDREF", u"N", [](P& p) { p.fEXIF_GPSSpeedRef = "N"; }},
    {"EXIF_GPSSTATUS", u"A", [](P& p) { p.fEXIF_GPSStatus = "A"; }},
    {"EXIF_GPSTIMESTAMPHOUR", u"13", [](P& p) { p.fEXIF_GPSTimeStampHour = 13; }},
    {"EXIF_GPSTIMESTAMPMINUTE", u"14", [](P& p) { p.fEXIF_GPSTimeStampMinute = 14; }},
    {"EXIF_GPSTIMESTAMPSECOND", u"15.5", [](P& p) { p.fEXIF_GPSTimeStampSecond = 15.5; }},
    {"EXIF_GPSTRACK", u"45.5", [](P& p) { p.fEXIF_GPSTrack = 45.5; }},
    {"EXIF_GPSTRACKREF", u"M", [](P& p) { p.fEXIF_GPSTrackRef = "M"; }},
    {"EXIF_GPSVERSIONID", u"2.2.0.0", [](P& p) { p.fEXIF_GPSVersionID = "2.2.0.0"; }},
    {"EXIF_HASEXIF", u"1", [](P& p) { p.fEXIF_HasEXIFData = true; }},
    {"EXIF_IMAGEDESCRIPTION", u"a view", [](P& p) { p.fEXIF_ImageDescription = "a view"; }},
    {"EXIF_IMAGEUNIQUEID", u"0123abcd", [](P& p) { p.fEXIF_ImageUniqueID = "0123abcd"; }},
    {"EXIF_ISOSPEEDRATINGS0", u"200", [](P& p) { p.fEXIF_ISOSpeedRatings[0] = 200; }},
    {"EXIF_ISOSPEEDRATINGS1", u"400", [](P& p) { p.fEXIF_ISOSpeedRatings[1] = 400; }},
    {"EXIF_LIGHTSOURCE", u"4", [](P& p) { p.fEXIF_LightSource = 4; }},
    {"EXIF_MAKE", u"Maker", [](P& p) { p.fEXIF_Make = "Maker"; }},
    {"EXIF_MAXAPERTUREVALUE", u"1.625", [](P& p) { p.fEXIF_MaxApertureValue = 1.625; }},
    {"EXIF_METERINGMODE", u"5", [](P& p) { p.fEXIF_MeteringMode = 5; }},
    {"EXIF_MODEL", u"Model X", [](P& p) { p.fEXIF_Model = "Model X"; }},
    {"EXIF_ORIENTATION", u"6", [](P& p) { p.fEXIF_Orientation = 6; }},
    {"EXIF_RELATEDSOUNDFILE", u"SND00001.WAV", [](P& p) { p.fEXIF_RelatedSoundFile = "SND00001.WAV"; }},
    {"EXIF_RESOLUTIONUNIT", u"3", [](P& p) { p.fEXIF_ResolutionUnit = 3; }},
    {"EXIF_SATURATION", u"12", [](P& p) { p.fEXIF_Saturation = 12; }},
    {"EXIF_SCENECAPTURETYPE", u"13", [](P& p) { p.fEXIF_SceneCaptureType = 13; }},
    {"EXIF_SCENETYPE", u"14", [](P& p) { p.fEXIF_SceneType = 14; }},
    {"EXIF_SENSINGMETHOD", u"15", [](P& p) { p.fEXIF_SensingMethod = 15; }},
    {"EXIF_SHARPNESS", u"17", [](P& p) { p.fEXIF_Sharpness = 17; }},
    {"EXIF_SHUTTERSPEEDVALUE", u"7.375", [](P& p) { p.fEXIF_ShutterSpeedValue = 7.375; }},
    {"EXIF_SOFTWARE", u"Tool 1.0", [](P& p) { p.fEXIF_Software = "Tool 1.0"; }},
    {"EXIF_SUBJECTDISTANCE", u"3.25", [](P& p) { p.fEXIF_SubjectDistance = 3.25; }},
    {"EXIF_SUBJECTDISTANCERANGE", u"18", [](P& p) { p.fEXIF_SubjectDistanceRange = 18; }},
    {"EXIF_SUBSECTIME", u"001", [](P& p) { p.fEXIF_SubsecTime = "001"; }},
    {"EXIF_SUBSECTIMEDIGITIZED", u"002", [](P& p) { p.fEXIF_SubsecTimeDigitized = "002"; }},
    {"EXIF_SUBSECTIMEORIGINAL", u"003", [](P& p) { p.fEXIF_SubsecTimeOriginal = "003"; }},
    {"EXIF_USERCOMMENT", u"héllo ✓ 𝄞", [](P& p) { p.fEXIF_UserComment = u"héllo ✓ 𝄞"; }},
    {"EXIF_USERCOMMENTCODE", u"UNICODE", [](P& p) { p.fEXIF_UserCommentCode = "UNICODE"; }},
    {"EXIF_WHITEBALANCE", u"19", [](P& p) { p.fEXIF_WhiteBalance = 19; }},
    {"EXIF_WHITEPOINT0", u"0.3127", [](P& p) { p.fEXIF_WhitePoint[0] = 0.3127; }},
    {"EXIF_WHITEPOINT1", u"0.329", [](P& p) { p.fEXIF_WhitePoint[1] = 0.329; }},
    {"EXIF_XPAUTHOR", u"Zoë", [](P& p) { p.fEXIF_XPAuthor = u"Zoë"; }},
    {"EXIF_XPCOMMENT", u"日本", [](P& p) { p.fEXIF_XPComment = u"日本"; }},
    {"EXIF_XPKEYWORDS", u"a;b", [](P& p) { p.fEXIF_XPKeywords = u"a;b"; }},
    {"EXIF_XPRATING", u"4", [](P& p) { p.fEXIF_XPRating = 4; }},
    {"EXIF_XPSUBJECT", u"subject", [](P& p) { p.fEXIF_XPSubject = u"subject"; }},
    {"EXIF_XPTITLE", u"title", [](P& p) { p.fEXIF_XPTitle = u"title"; }},
    {"EXIF_XRESOLUTION", u"300.5", [](P& p) { p.fEXIF_XResolution = 300.5; }},
    {"EXIF_YCBCRCOEFFICIENTS0", u"0.299", [](P& p) { p.fEXIF_YCbCrCoefficients[0] = 0.299; }},
    {"EXIF_YCBCRCOEFFICIENTS1", u"0.587", [](P& p) { p.fEXIF_YCbCrCoefficients[1] = 0.587; }},
    {"EXIF_YCBCRCOEFFICIENTS2", u"0.114", [](P& p) { p.fEXIF_YCbCrCoefficients[2] = 0.114; }},
    {"EXIF_YCBCRPOSITIONING", u"2", [](P& p) { p.fEXIF_YCbCrPositioning = 2; }},
    {"EXIF_YRESOLUTION", u"299.5", [](P& p) { p.fEXIF_YResolution = 299.5; }},
    {"FILENAME", u"/photos/été.jpg", [](P& p) { p.fFileName = u"/photos/été.jpg"; }},
    {"FILETYPE", u"3", [](P& p) { p.fFileType = ftJPEG; }},
    // with JPEG_COLORSPACE below
    {"FILETYPESTR", u"JPEG Bitmap (JPEG) YCbCrK", [](P&) {}},
    {"GETTHUMBNAIL", u"1", [](P& p) { p.fGetThumbnail = true; }},
    {"GIF_BACKGROUND", u"4,5,6", [](P& p) { p.fGIF_Background = CreateRGB(4, 5, 6); }},
    {"GIF_DELAYTIME", u"10", [](P& p) { p.fGIF_DelayTime = 10; }},
    {"GIF_IMAGECOUNT", u"9", [](P& p) { p.fGIF_ImageCount = 9; }},
    {"GIF_IMAGEINDEX", u"3", [](P& p) { p.fGIF_ImageIndex = 3; }},
    {"GIF_INTERLACED", u"1", [](P& p) { p.fGIF_Interlaced = true; }},
    {"GIF_RATIO", u"49", [](P& p) { p.fGIF_Ratio = 49; }},
    {"GIF_TRANSPARENT", u"1", [](P& p) { p.fGIF_FlagTranspColor = true; }},
    {"GIF_TRANSPCOLOR", u"7,8,9", [](P& p) { p.fGIF_TranspColor = CreateRGB(7, 8, 9); }},
    {"GIF_VERSION", u"GIF87a", [](P& p) { p.fGIF_Version = "GIF87a"; }},
    {"GIF_WINHEIGHT", u"200", [](P& p) { p.fGIF_WinHeight = 200; }},
    {"GIF_WINWIDTH", u"300", [](P& p) { p.fGIF_WinWidth = 300; }},
    {"GIF_XPOS", u"15", [](P& p) { p.fGIF_XPos = 15; }},
    {"GIF_YPOS", u"16", [](P& p) { p.fGIF_YPos = 16; }},
    {"HDP_IMAGEQUALITY", u"0.75", [](P& p) { p.fHDP_ImageQuality = 0.75; }},
    {"HDP_LOSSLESS", u"1", [](P& p) { p.fHDP_Lossless = true; }},
    {"HEIGHT", u"900", [](P& p) { p.fHeight = 900; }},
    {"ICO_BACKGROUND", u"10,11,12", [](P& p) { p.fICO_Background = CreateRGB(10, 11, 12); }},
    {"ICO_IMAGEINDEX", u"5", [](P& p) { p.fICO_ImageIndex = 5; }},
    {"IMAGECOUNT", u"7", [](P& p) { p.fImageCount = 7; }},
    {"IMAGEINDEX", u"1", [](P& p) { p.fImageIndex = 1; }},
    {"ISNATIVEPIXELFORMAT", u"1", [](P& p) { p.IsNativePixelFormat = true; }},
    {"ISRESOURCE", u"1", [](P& p) { p.fIsResource = true; }},
    {"J2000_COLORSPACE", u"2", [](P& p) { p.fJ2000_ColorSpace = ioJ2000_YCbCr; }},
    {"J2000_RATE", u"0.125", [](P& p) { p.fJ2000_Rate = 0.125; }},
    {"J2000_SCALABLEBY", u"1", [](P& p) { p.fJ2000_ScalableBy = ioJ2000_Resolution; }},
    {"JPEG_COLORSPACE", u"4", [](P& p) { p.fJPEG_ColorSpace = ioJPEG_YCbCrK; }},
    {"JPEG_CROMASUBSAMPLING", u"2", [](P& p) { p.fJPEG_CromaSubsampling = ioJPEG_NONE; }},
    {"JPEG_DCTMETHOD", u"2", [](P& p) { p.fJPEG_DCTMethod = ioJPEG_FLOAT; }},
    {"JPEG_ENABLEADJUSTORIENTATION", u"1", [](P& p) { p.fJPEG_EnableAdjustOrientation = true; }},
    {"JPEG_GETEXIFTHUMBNAIL", u"0", [](P& p) { p.fJPEG_GetExifThumbnail = false; }},
    {"JPEG_OPTIMALHUFFMAN", u"1", [](P& p) { p.fJPEG_OptimalHuffman = true; }},
    {"JPEG_ORIGINALHEIGHT", u"2000", [](P& p) { p.fOriginalHeight = 2000; }},
    {"JPEG_ORIGINALWIDTH", u"3000", [](P& p) { p.fOriginalWidth = 3000; }},
    {"JPEG_PROGRESSIVE", u"1", [](P& p) { p.fJPEG_Progressive = true; }},
    {"JPEG_QUALITY", u"93", [](P& p) { p.fJPEG_Quality = 93; }},
    {"JPEG_SCALE", u"3", [](P& p) { p.fJPEG_Scale = ioJPEG_QUARTER; }},
    {"JPEG_SCALE_USED", u"4", [](P& p) { p.fJPEG_Scale_Used = 4; }},
    {"JPEG_SMOOTH", u"20", [](P& p) { p.fJPEG_Smooth = 20; }},
    {"JPEG_WARNINGCODE", u"21", [](P& p) { p.fJPEG_WarningCode = 21; }},
    {"JPEG_WARNINGTOT", u"22", [](P& p) { p.fJPEG_WarningTot = 22; }},
    {"MEDIAFILE_FRAMECOUNT", u"11", [](P& p) { p.fMEDIAFILE_FrameCount = 11; }},
    {"MEDIAFILE_FRAMEDELAYTIME", u"33.25", [](P& p) { p.fMEDIAFILE_FrameDelayTime = 33.25; }},
    {"ORIGINALHEIGHT", u"2000", [](P&) {}},  // the JPEG_ rows' fields
    {"ORIGINALWIDTH", u"3000", [](P&) {}},
    {"PCX_COMPRESSION", u"0", [](P& p) { p.fPCX_Compression = ioPCX_UNCOMPRESSED; }},
    {"PCX_VERSION", u"3", [](P& p) { p.fPCX_Version = 3; }},
    {"PDF_AUTHOR", u"Author", [](P& p) { p.fPDF_Author = "Author"; }},
    {"PDF_COMPRESSION", u"5", [](P& p) { p.fPDF_Compression = ioPDF_LZW; }},
    {"PDF_CREATOR", u"Creator", [](P& p) { p.fPDF_Creator = "Creator"; }},
    {"PDF_KEYWORDS", u"k1 k2", [](P& p) { p.fPDF_Keywords = "k1 k2"; }},
    {"PDF_PAPERHEIGHT", u"1191", [](P& p) { p.fPDF_PaperHeight = 1191; }},
    {"PDF_PAPERWIDTH", u"843", [](P& p) { p.fPDF_PaperWidth = 843; }},
    {"PDF_PRODUCER", u"Producer", [](P& p) { p.fPDF_Producer = "Producer"; }},
    {"PDF_SUBJECT", u"Subject", [](P& p) { p.fPDF_Subject = "Subject"; }},
    {"PDF_TITLE", u"Title", [](P& p) { p.fPDF_Title = "Title"; }},
    {"PNG_BACKGROUND", u"13,14,15", [](P& p) { p.fPNG_Background = CreateRGB(13, 14, 15); }},
    {"PNG_COMPRESSION", u"9", [](P& p) { p.fPNG_Compression = 9; }},
    {"PNG_FILTER", u"5", [](P& p) { p.fPNG_Filter = ioPNG_FILTER_ALL; }},
    {"PNG_INTERLACED", u"1", [](P& p) { p.fPNG_Interlaced = true; }},
    {"PSD_HASPREMULTIPLIEDALPHA", u"1", [](P& p) { p.fPSD_HasPremultipliedAlpha = true; }},
    {"PSD_LOADLAYERS", u"1", [](P& p) { p.fPSD_LoadLayers = true; }},
    {"PSD_REPLACELAYERS", u"0", [](P& p) { p.fPSD_ReplaceLayers = false; }},
    {"PS_COMPRESSION", u"3", [](P& p) { p.fPS_Compression = ioPS_JPEG; }},
    {"PS_PAPERHEIGHT", u"1000", [](P& p) { p.fPS_PaperHeight = 1000; }},
    {"PS_PAPERWIDTH", u"700", [](P& p) { p.fPS_PaperWidth = 700; }},
    {"PS_TITLE", u"Doc", [](P& p) { p.fPS_Title = "Doc"; }},
    {"RAW_AUTOADJUSTCOLORS", u"1", [](P& p) { p.fRAW_AutoAdjustColors = true; }},
    {"RAW_BLUESCALE", u"1.25", [](P& p) { p.fRAW_BlueScale = 1.25; }},
    {"RAW_BRIGHT", u"1.5", [](P& p) { p.fRAW_Bright = 1.5; }},
    {"RAW_CAMERA", u"Canon EOS", [](P& p) { p.fRAW_Camera = "Canon EOS"; }},
    {"RAW_EXTRAPARAMS", u"-q 3", [](P& p) { p.fRAW_ExtraParams = "-q 3"; }},
    {"RAW_FOURCOLORRGB", u"1", [](P& p) { p.fRAW_FourColorRGB = true; }},
    {"RAW_GAMMA", u"0.45", [](P& p) { p.fRAW_Gamma = 0.45; }},
    {"RAW_GETEXIFTHUMBNAIL", u"1", [](P& p) { p.fRAW_GetExifThumbnail = true; }},
    {"RAW_HALFSIZE", u"1", [](P& p) { p.fRAW_HalfSize = true; }},
    {"RAW_QUICKINTERPOLATE", u"0", [](P& p) { p.fRAW_QuickInterpolate = false; }},
    {"RAW_REDSCALE", u"1.75", [](P& p) { p.fRAW_RedScale = 1.75; }},
    {"RAW_USEAUTOWB", u"1", [](P& p) { p.fRAW_UseAutoWB = true; }},
    {"RAW_USECAMERAWB", u"1", [](P& p) { p.fRAW_UseCameraWB = true; }},
    {"SAMPLESPERPIXEL", u"4", [](P& p) { p.fSamplesPerPixel = 4; }},
    {"TGA_ASPECTRATIO", u"0.9", [](P& p) { p.fTGA_AspectRatio = 0.9; }},
    {"TGA_AUTHOR", u"Tom", [](P& p) { p.fTGA_Author = "Tom"; }},
    {"TGA_BACKGROUND", u"16,17,18", [](P& p) { p.fTGA_Background = CreateRGB(16, 17, 18); }},
    {"TGA_COMPRESSED", u"0", [](P& p) { p.fTGA_Compressed = false; }},
    {"TGA_DATE", u"29.02.2024", [](P& p) { p.fTGA_Date = Date(2024, 2, 29); }},
    {"TGA_DESCRIPTOR", u"desc", [](P& p) { p.fTGA_Descriptor = "desc"; }},
    {"TGA_GAMMA", u"1.8", [](P& p) { p.fTGA_Gamma = 1.8; }},
    {"TGA_GRAYLEVEL", u"1", [](P& p) { p.fTGA_GrayLevel = true; }},
    {"TGA_IMAGENAME", u"job", [](P& p) { p.fTGA_ImageName = "job"; }},
    {"TGA_XPOS", u"23", [](P& p) { p.fTGA_XPos = 23; }},
    {"TGA_YPOS", u"24", [](P& p) { p.fTGA_YPos = 24; }},
    {"TIFF_BYTEORDER", u"0", [](P& p) { p.fTIFF_ByteOrder = ioBigEndian; }},
    {"TIFF_COMPRESSION", u"5", [](P& p) { p.fTIFF_Compression = ioTIFF_LZW; }},
    {"TIFF_COMPRESSIONSTR", u"LZW", [](P&) {}},
    {"TIFF_DOCUMENTNAME", u"doc", [](P& p) { p.fTIFF_DocumentName = "doc"; }},
    {"TIFF_ENABLEADJUSTORIENTATION", u"0", [](P& p) { p.fTIFF_EnableAdjustOrientation = false; }},
    {"TIFF_FILLORDER", u"2", [](P& p) { p.fTIFF_FillOrder = 2; }},
    {"TIFF_GETTILE", u"25", [](P& p) { p.fTIFF_GetTile = 25; }},
    {"TIFF_IMAGECOUNT", u"8", [](P& p) { p.fTIFF_ImageCount = 8; }},
    {"TIFF_IMAGEDESCRIPTION", u"tiff desc", [](P& p) { p.fTIFF_ImageDescription = "tiff desc"; }},
    {"TIFF_IMAGEINDEX", u"2", [](P& p) { p.fTIFF_ImageIndex = 2; }},
    {"TIFF_JPEGCOLORSPACE", u"3", [](P& p) { p.fTIFF_JPEGColorSpace = ioJPEG_CMYK; }},
    {"TIFF_JPEGQUALITY", u"70", [](P& p) { p.fTIFF_JPEGQuality = 70; }},
    {"TIFF_NEWSUBFILETYPE", u"1", [](P& p) { p.fTIFF_NewSubfileType = 1; }},
    {"TIFF_ORIENTATION", u"8", [](P& p) { p.fTIFF_Orientation = 8; }},
    {"TIFF_PAGECOUNT", u"27", [](P& p) { p.fTIFF_PageCount = 27; }},
    {"TIFF_PAGENAME", u"page", [](P& p) { p.fTIFF_PageName = "page"; }},
    {"TIFF_PAGENUMBER", u"26", [](P& p) { p.fTIFF_PageNumber = 26; }},
    {"TIFF_PHOTOMETINTEPRET", u"6", [](P& p) { p.fTIFF_PhotometInterpret = ioTIFF_YCBCR; }},
    {"TIFF_PHOTOMETINTEPRETSTR", u"YCBCR", [](P&) {}},
    {"TIFF_PLANARCONF", u"2", [](P& p) { p.fTIFF_PlanarConf = 2; }},
    {"TIFF_STRIPCOUNT", u"28", [](P& p) { p.fTIFF_StripCount = 28; }},
    {"TIFF_SUBINDEX", u"29", [](P& p) { p.fTIFF_SubIndex = 29; }},
    {"TIFF_XPOS", u"30", [](P& p) { p.fTIFF_XPos = 30; }},
    {"TIFF_YPOS", u"31", [](P& p) { p.fTIFF_YPos = 31; }},
    {"TIFF_ZIPCOMPRESSION", u"6", [](P& p) { p.fTIFF_ZIPCompression = 6; }},
    {"WIDTH", u"1200", [](P& p) { p.fWidth = 1200; }},
    {"XMP_INFO", u"<x:xmpmeta/>", [](P& p) { p.fXMP_Info = "<x:xmpmeta/>"; }},
};

// The nine keys whose writes are ignored. Every other row, COLORMAPITEM2 included, counts as
// writable, which gives 255 - 9 = 246.
const std::set<std::string> kReadOnlyKeys = {"COLORMAPCOUNT",       "FILENAME",        "FILETYPE",
                                             "FILETYPESTR",         "GIF_IMAGECOUNT",  "PSD_HASPREMULTIPLIEDALPHA",
                                             "TIFF_COMPRESSIONSTR", "TIFF_IMAGECOUNT", "TIFF_PHOTOMETINTEPRETSTR"};

// PropertyKeys lists the palette entries once, under the bare prefix, while a row needs a concrete
// index to read. This maps the row's key back so the two sets compare. Other indexed keys, such as
// EXIF_WHITEPOINT0 and EXIF_WHITEPOINT1, are listed one by one and pass through unchanged.
std::string ListedKey(const std::string& k) { return k == "COLORMAPITEM2" ? "COLORMAPITEM" : k; }

// Compares the table with P::PropertyKeys in both directions. A key added to the library without a
// row here fails, as does a row without a key. The writable flags must also match kReadOnlyKeys
// exactly.
TEST_P(ParamsKeys, TheKeysAreExactlyTheDocumentedOnes) {
  std::set<std::string> rows, writable;
  for (const auto& r : kRows) {
    // insert reports false for a key already seen, so a duplicated row fails with its key named.
    EXPECT_TRUE(rows.insert(ListedKey(r.Key)).second) << r.Key;
    if (!kReadOnlyKeys.count(r.Key)) writable.insert(ListedKey(r.Key));
  }
  std::set<std::string> keys, keysWritable;
  for (const auto& k : P::PropertyKeys()) {
    keys.insert(k.Key);
    if (k.Writable) keysWritable.insert(k.Key);
  }
  // keys equals rows, whose set holds 255. A list of 255 entries that collapses to 255 distinct
  // keys can therefore hold no key twice.
  EXPECT_EQ(P::PropertyKeys().size(), 255u);  // no key twice
  EXPECT_EQ(rows.size(), 255u);
  EXPECT_EQ(writable.size(), 246u);
  EXPECT_EQ(keys, rows);
  EXPECT_EQ(keysWritable, writable);
}

// All Set calls run first and all reads follow, so computed keys see their source fields wherever
// they sit in the table. FILETYPESTR combines FILETYPE and JPEG_COLORSPACE, and EXIF_GPSLATITUDE
// combines the four latitude fields.
TEST_P(ParamsKeys, EveryKeyReadsItsPropertyOfAKnownRecord) {
  for (const auto& r : kRows) r.Set(p_);
  // Keys pass as UTF-16 through FromUTF8, the same path a caller's string takes. The streamed key
  // names the failing row.
  for (const auto& r : kRows) EXPECT_EQ(U8(p_.GetProperty(ie::FromUTF8(r.Key))), U8(r.Text)) << r.Key;
}

// Each writable key on its own, into a fresh record: what is written reads
// back, and the key writes what the property's setter would (its linked
// fields included), nothing else. A read-only key ignores the write.
TEST_P(ParamsKeys, EveryWritableKeyReadsBackWhatWasWritten) {
  // Each row gets its own fresh TImageIO, so linked fields written by one key's setter cannot
  // change what another row reads back.
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.Key);
    TImageIO io;
    P& p = io.Params();
    // A fresh record has no palette, and index 2 would be out of range. Three entries give item 2
    // a slot.
    if (std::string(r.Key) == "COLORMAPITEM2") p.AllocColorMap(3);
    const std::u16string key = ie::FromUTF8(r.Key);
    // For a read-only key, this earlier reading is what the key must still give after the write.
    const std::u16string before = p.GetProperty(key);
    p.SetProperty(key, r.Text);
    // For texts like "40.5", the round trip also shows that writing parses under every run's
    // separator and reading formats with a full stop.
    EXPECT_EQ(U8(p.GetProperty(key)), U8(kReadOnlyKeys.count(r.Key) ? before : r.Text));
  }
}

// Writes by key and then reads other keys or getters. This shows that SetProperty goes through the
// property setters, with their side effects, rather than storing only the named field.
TEST_P(ParamsKeys, WritingByKeyRunsTheSetters) {
  // One write of 4 shows up under all six image-index keys.
  p_.SetProperty(u"GIF_IMAGEINDEX", u"4");
  for (const char16_t* k :
       {u"IMAGEINDEX", u"TIFF_IMAGEINDEX", u"GIF_IMAGEINDEX", u"DCX_IMAGEINDEX", u"ICO_IMAGEINDEX", u"CUR_IMAGEINDEX"})
    EXPECT_EQ(U8(p_.GetProperty(k)), "4") << U8(k);
  // AVI_FRAMECOUNT also sets the TIFF image count and the media-file frame count.
  p_.SetProperty(u"AVI_FRAMECOUNT", u"12");
  EXPECT_EQ(p_.TIFF_ImageCount(), 12);
  EXPECT_EQ(p_.MEDIAFILE_FrameCount(), 12);
  // The EXIF orientation is mirrored into TIFF_Orientation.
  p_.SetProperty(u"EXIF_ORIENTATION", u"6");
  EXPECT_EQ(p_.TIFF_Orientation(), 6);
  // The word true is accepted as a boolean, and GETTHUMBNAIL also switches on
  // RAW_GetExifThumbnail.
  p_.SetProperty(u"GETTHUMBNAIL", u"true");
  EXPECT_TRUE(p_.RAW_GetExifThumbnail());
  // 150.75 is kept whole in EXIF_XResolution, while the integer DpiX receives 150 with the
  // fraction dropped.
  p_.SetProperty(u"EXIF_XRESOLUTION", u"150.75");
  EXPECT_EQ(p_.DpiX(), 150);
  EXPECT_EQ(p_.EXIF_XResolution(), 150.75);
  p_.SetProperty(u"EXIF_FNUMBER", u"2.8");  // the tag is listed while it holds a value
  EXPECT_EQ(std::count(p_.EXIF_Tags().begin(), p_.EXIF_Tags().end(), 0x829D), 1);
  // Writing -1 takes the entry out of EXIF_Tags again, so the count drops back to 0.
  p_.SetProperty(u"EXIF_FNUMBER", u"-1");
  EXPECT_EQ(std::count(p_.EXIF_Tags().begin(), p_.EXIF_Tags().end(), 0x829D), 0);
  // -2.25 splits into ref W for the sign, 2 degrees, and 0.25 * 60 = 15 minutes, with nothing left
  // for seconds.
  p_.SetProperty(u"EXIF_GPSLONGITUDE", u"-2.25");
  EXPECT_EQ(p_.EXIF_GPSLongitudeRef(), "W");
  EXPECT_EQ(p_.EXIF_GPSLongitudeDegrees(), 2);
  EXPECT_EQ(p_.EXIF_GPSLongitudeMinutes(), 15);
  // ABORTING writes through to the owning TImageIO's abort flag rather than to a field of the
  // record.
  p_.SetProperty(u"ABORTING", u"1");
  EXPECT_TRUE(io_.Aborting());
  // A lower-case key reaches the same property, and 0 clears the flag again.
  p_.SetProperty(u"aborting", u"0");
  EXPECT_FALSE(io_.Aborting());
}

// ----------------------------------------------------------------- keys

TEST_P(ParamsKeys, KeysAreCleanedOfControlsAndUpperCased) {
  // Gives WIDTH a known value. Every accepted spelling of the key then reads 640, and every
  // rejected one reads the fixed text INVALID PROPERTY.
  p_.SetWidth(640);
  struct Case {
    std::u16string Key;
    std::string Expected;
  };
  // Accepted keys lose controls such as U+0001, U+001F, U+007F, tab, CR and LF wherever they
  // stand, and then their ASCII letters are upper-cased. Rejected keys keep their blanks,
  // non-ASCII letters and surrogates, so none can match a listed key. A tab alone cleans down to
  // the empty key, which is unknown.
  const Case cases[] = {
      {u"WIDTH", "640"},
      {u"width", "640"},
      {u"WiDtH", "640"},
      {u"WID\tTH", "640"},
      {u"\x01W\x1FI\x7F"
       u"DTH\r\n",
       "640"},
      {u" WIDTH", "INVALID PROPERTY"},  // a blank is no control character
      {u"WIDTH ", "INVALID PROPERTY"},
      {u"WIDTHS", "INVALID PROPERTY"},
      {u"", "INVALID PROPERTY"},
      {u"\t", "INVALID PROPERTY"},
      {u"ＷＩＤＴＨ", "INVALID PROPERTY"},                 // full-width letters are no ASCII
      {u"W\u0130DTH", "INVALID PROPERTY"},                 // the Turkish dotted capital I
      {u"\xDC80WIDTH", "INVALID PROPERTY"},                // a lone surrogate, as a byte that is not UTF-8 arrives
      {u"TIFF_PHOTOMETRICINTERPRET", "INVALID PROPERTY"},  // the key keeps the property's own spelling
      {u"GIF_FLAGTRANSPCOLOR", "INVALID PROPERTY"},
      {u"EXIF_HASEXIFDATA", "INVALID PROPERTY"},
      {u"EXIF_WHITEPOINT", "INVALID PROPERTY"},  // indexed properties need their index
      {u"EXIF_WHITEPOINT2", "INVALID PROPERTY"},
      {u"EXIF_PRIMARYCHROMATICITIES0", "INVALID PROPERTY"},  // fields without a key
      {u"PNG_TEXTKEYS", "INVALID PROPERTY"},
      {u"EXIF_GPSLATITUDE_STR", "INVALID PROPERTY"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(p_.GetProperty(c.Key)), c.Expected) << U8(c.Key);

  // Writes use the same key cleaning: the tab inside the lower-case key is dropped, and WIDTH
  // becomes 12.
  p_.SetProperty(u"wi\tdth", u"12");
  EXPECT_EQ(p_.Width(), 12);
  // A leading blank leaves no valid key, so the write is ignored and Width stays 12.
  p_.SetProperty(u" WIDTH", u"13");
  EXPECT_EQ(p_.Width(), 12);
  // PropertyKey exposes the cleaning on its own: the tab and DEL are removed and the letters are
  // upper-cased.
  EXPECT_EQ(P::PropertyKey(u"wi\tdth\x7F"), u"WIDTH");
  // The blank survives and é keeps its case, so only ASCII letters change case. The function
  // returns cleaned text even when that text names no key.
  EXPECT_EQ(P::PropertyKey(u" é"), u" é");
}

// Feeds in megabyte keys and values, unknown and read-only keys, and text outside Latin-1, and
// checks the exact outcome of each.
TEST_P(ParamsKeys, HostileKeysAndValuesGiveAClearResult) {
  // 2^20 copies of W stay a 1,048,576-letter key, which matches nothing.
  const std::u16string huge(1 << 20, u'W');
  EXPECT_EQ(U8(p_.GetProperty(huge)), "INVALID PROPERTY");
  // a megabyte of control characters around a real key still names it
  std::u16string padded(1 << 20, u'\t');
  // The key sits in the middle of 1,048,576 tabs. Cleaning removes all of them and leaves WIDTH.
  padded.replace(padded.size() / 2, 0, u"WIDTH");
  p_.SetWidth(5);
  EXPECT_EQ(U8(p_.GetProperty(padded)), "5");
  // Takes a snapshot of every listed key's text, in PropertyKeys order, to compare after the
  // ignored writes below.
  std::vector<std::u16string> before;
  for (const auto& k : P::PropertyKeys()) before.push_back(p_.GetProperty(ie::FromUTF8(k.Key)));
  p_.SetProperty(huge, u"1");
  p_.SetProperty(u"NO_SUCH_KEY", u"1");
  p_.SetProperty(u"FILENAME", u"x");  // read-only
  p_.SetProperty(u"TIFF_COMPRESSIONSTR", u"LZW");
  // Indexes before by position, so PropertyKeys must return the same order on each call.
  for (size_t i = 0; i < P::PropertyKeys().size(); ++i) {
    const std::string& k = P::PropertyKeys()[i].Key;
    EXPECT_EQ(U8(p_.GetProperty(ie::FromUTF8(k))), U8(before[i])) << k;
  }

  // a megabyte value lands whole in a text field, and is no number elsewhere
  const std::u16string big(1 << 20, u'7');
  // A value of 1,048,576 sevens is stored in a text field without being cut short.
  p_.SetProperty(u"EXIF_MAKE", big);
  EXPECT_EQ(p_.EXIF_Make().size(), big.size());
  // The same digits overflow int32, so the integer key falls back to its default of 80.
  p_.SetProperty(u"JPEG_QUALITY", big);
  EXPECT_EQ(p_.JPEG_Quality(), 80);
  // A double text that overflows reads as 0, the same result as any other unreadable double text.
  p_.SetProperty(u"J2000_RATE", big);  // 7e1048575 is no finite double
  EXPECT_EQ(p_.J2000_Rate(), 0);

  // text8 fields keep Latin-1; anything beyond it becomes '?', a pair as one
  p_.SetProperty(u"EXIF_MAKE", u"Zoë 日\xD834\xDD1E\xDC80.");
  EXPECT_EQ(p_.EXIF_Make(), "Zo\xEB ???.");
  // Reading converts the stored Latin-1 byte back, so the key gives UTF-8 ë while the field holds
  // 0xEB.
  EXPECT_EQ(U8(p_.GetProperty(u"EXIF_MAKE")), "Zoë ???.");
  // text16 fields keep what they are given, controls removed
  p_.SetProperty(u"EXIF_XPTITLE", u"a\tb\xD834\xDD1E\x01");
  EXPECT_EQ(p_.EXIF_XPTitle(), u"ab\xD834\xDD1E");
}

// ------------------------------------------------------------- value texts

TEST_P(ParamsKeys, IntegersTakeTheKeysDefaultWhenUnreadable) {
  // Get reads the field through its getter, so the check sees the stored value, not the key's
  // text.
  struct Case {
    const char16_t* Key;
    const char16_t* Value;
    int32_t Expected;
    int32_t (*Get)(const P&);
  };
  const auto width = [](const P& p) { return p.Width(); };
  const auto spp = [](const P& p) { return p.SamplesPerPixel(); };
  const auto compression = [](const P& p) { return int32_t(p.TIFF_Compression()); };
  const auto quality = [](const P& p) { return p.JPEG_Quality(); };
  const auto rating = [](const P& p) { return p.EXIF_XPRating(); };
  // Only optionally signed ASCII decimal digits within int32 parse, with blanks around them
  // trimmed. 2147483647 and -2147483648 are the bounds. 2147483648, fractions, hex, trailing
  // letters, empty text and non-ASCII digits all give the key's default: 1 for the size and
  // resolution keys, 8 for BITSPERSAMPLE and SAMPLESPERPIXEL, and 0 for TIFF_IMAGEINDEX and
  // TIFF_COMPRESSION.
  const Case cases[] = {
      {u"WIDTH", u"12", 12, width},
      {u"WIDTH", u" -12 ", -12, width},
      {u"WIDTH", u"+12", 12, width},
      {u"WIDTH", u"2147483647", 2147483647, width},
      {u"WIDTH", u"-2147483648", -2147483647 - 1, width},
      {u"WIDTH", u"2147483648", 1, width},  // beyond int32
      {u"WIDTH", u"99999999999999999999999", 1, width},
      {u"WIDTH", u"12abc", 1, width},
      {u"WIDTH", u"1.5", 1, width},
      {u"WIDTH", u"", 1, width},
      {u"WIDTH", u"0x10", 1, width},
      {u"WIDTH", u"١٢", 1, width},  // Arabic-Indic digits are no decimal digits here
      {u"HEIGHT", u"x", 1, [](const P& p) { return p.Height(); }},
      {u"DPIX", u"x", 1, [](const P& p) { return p.DpiX(); }},
      {u"DPIY", u"x", 1, [](const P& p) { return p.DpiY(); }},
      {u"BITSPERSAMPLE", u"x", 8, [](const P& p) { return p.BitsPerSample(); }},
      {u"SAMPLESPERPIXEL", u"x", 8, spp},
      {u"SAMPLESPERPIXEL", u"1\t2", 12, spp},  // controls go before parsing
      {u"TIFF_IMAGEINDEX", u"x", 0, [](const P& p) { return p.TIFF_ImageIndex(); }},
      {u"TIFF_COMPRESSION", u"x", 0, compression},
      // an enumeration takes its named values only
      {u"TIFF_COMPRESSION", u"11", 11, compression},
      {u"TIFF_COMPRESSION", u"12", 0, compression},
      {u"TIFF_COMPRESSION", u"-1", 0, compression},
      {u"TIFF_COMPRESSION", u"256", 0, compression},
      {u"JPEG_SCALE", u"9", ioJPEG_FULLSIZE, [](const P& p) { return int32_t(p.JPEG_Scale()); }},
      // other keys fall back on the field's default
      {u"JPEG_QUALITY", u"x", 80, quality},
      {u"EXIF_XPRATING", u"x", -1, rating},
  };
  // Each case gets a fresh record primed with width 777, JPEG quality 55 and LZW compression. An
  // unreadable value then passes only by replacing the primed value with the key's default, never
  // by leaving the field alone.
  for (const auto& c : cases) {
    TImageIO io;
    P& p = io.Params();
    p.SetWidth(777);
    p.SetJPEG_Quality(55);
    p.SetTIFF_Compression(ioTIFF_LZW);
    p.SetProperty(c.Key, c.Value);
    EXPECT_EQ(c.Get(p), c.Expected) << U8(c.Key) << "=" << U8(c.Value);
  }
}

// Each case writes TGA_GAMMA into a record primed with 9. A rejected text therefore shows as 0,
// not as the old 9.
TEST_P(ParamsKeys, DoublesReadEitherSeparatorAndWriteAFullStop) {
  const std::string sep = GetParam();
  struct Case {
    std::string Value;
    double Expected;
  };
  // A full stop, a comma or the run's own separator all read as the decimal mark, also before an
  // exponent: 1,5e2 = 150. A second mark, NaN, infinities, hex floats and values beyond a double
  // give 0. In two runs the third entry repeats an earlier case; in the third run it uses the
  // two-byte separator.
  const Case cases[] = {
      {"12.5", 12.5},   {"12,5", 12.5}, {"12" + sep + "5", 12.5},
      {"-0.25", -0.25}, {" 3 ", 3},     {"1e3", 1000},
      {"1,5e2", 150},   {"+7.5", 7.5},  {"", 0},
      {"abc", 0},       {"1.2.3", 0},   {"1,2,3", 0},
      {"1e999", 0},  // beyond a double
      {"nan", 0},       {"inf", 0},     {"-infinity", 0},
      {"0x1p3", 0},
  };
  for (const auto& c : cases) {
    P p;
    p.SetTGA_Gamma(9);
    p.SetProperty(u"TGA_GAMMA", ie::FromUTF8(c.Value));
    EXPECT_EQ(p.TGA_Gamma(), c.Expected) << c.Value;
  }
  // the cases: the latitude key, both separators, whatever the locale
  for (const char16_t* v : {u"12,5", u"12.5"}) {
    P p;
    // The write splits 12.5 into the latitude's parts, and the getter recomposes exactly 12.5 from
    // them in every run.
    p.SetProperty(u"EXIF_GPSLATITUDE", v);
    EXPECT_EQ(p.EXIF_GPSLatitude(), 12.5) << U8(v);
    // The text read back always uses a full stop, whatever the run's separator.
    EXPECT_EQ(U8(p.GetProperty(u"EXIF_GPSLATITUDE")), "12.5");
  }

  struct Text {
    double Value;
    std::string Expected;
  };
  // Reading formats with at most 15 significant digits and a full stop. Trailing zeros are
  // dropped, large and small magnitudes switch to an exponent (1e20 as 1e+20, 2.5e-7 as 2.5e-07),
  // and negative zero prints as 0. 1/3 needs more digits, so it stops after 15 threes.
  const Text texts[] = {
      {0.1, "0.1"},
      {-0.0, "0"},
      {1.0 / 3, "0.333333333333333"},  // 15 significant digits
      {123456789012345.0, "123456789012345"},
      {1e20, "1e+20"},
      {2.5e-7, "2.5e-07"},
      {-1000.0, "-1000"},
  };
  for (const auto& t : texts) {
    P p;
    p.SetTGA_Gamma(t.Value);
    EXPECT_EQ(U8(p.GetProperty(u"TGA_GAMMA")), t.Expected) << t.Value;
  }
}

// Booleans and colours are each checked in a fresh record primed with a value the case must
// overwrite.
TEST_P(ParamsKeys, BooleansAndColours) {
  struct BoolCase {
    const char16_t* Value;
    bool Expected;
  };
  // Only 1 and the words TRUE and T read as true, in any letter case and trimmed of blanks. Other
  // numbers, other words and empty text read as false.
  const BoolCase bools[] = {{u"1", true},    {u"TRUE", true}, {u"true", true},   {u"T", true},     {u"t", true},
                            {u"TrUe", true}, {u" 1 ", true},  {u"0", false},     {u"", false},     {u"yes", false},
                            {u"2", false},   {u"-1", false},  {u"FALSE", false}, {u"TRUEX", false}};
  for (const auto& c : bools) {
    P p;
    // Priming with the opposite of the expected value means each case has to write the field to
    // pass.
    p.SetPNG_Interlaced(!c.Expected);
    p.SetProperty(u"PNG_INTERLACED", c.Value);
    EXPECT_EQ(p.PNG_Interlaced(), c.Expected) << U8(c.Value);
  }

  struct ColourCase {
    const char16_t* Value;
    std::string Expected;  // read back as red,green,blue
  };
  // Three comma-separated parts, each trimmed, give a colour. A part that is empty or not a number
  // from 0 to 255 gives 0 for that channel only. The wrong number of parts, or another separator,
  // gives 0,0,0. The tab case shows that controls are removed before splitting.
  const ColourCase colours[] = {
      {u"255,128,0", "255,128,0"}, {u" 1 , 2 ,3 ", "1,2,3"}, {u"1,x,3", "1,0,3"},
      {u"1,300,3", "1,0,3"},       {u"1,-2,3", "1,0,3"},     {u"1,,3", "1,0,3"},
      {u"1,2", "0,0,0"},           {u"1,2,3,4", "0,0,0"},    {u"", "0,0,0"},
      {u"red", "0,0,0"},           {u"1;2;3", "0,0,0"},      {u"1\t,2,3", "1,2,3"},
  };
  for (const auto& c : colours) {
    P p;
    // Priming with 9,9,9 shows that even a 0,0,0 result comes from the write.
    p.SetGIF_Background(CreateRGB(9, 9, 9));
    p.SetProperty(u"GIF_BACKGROUND", c.Value);
    EXPECT_EQ(U8(p.GetProperty(u"GIF_BACKGROUND")), c.Expected) << U8(c.Value);
  }
  P p;
  p.SetProperty(u"PNG_BACKGROUND", u"1,2,3");
  EXPECT_EQ(p.PNG_Background(), CreateRGB(1, 2, 3));  // red first in the text, blue first in TRGB
}

// Palette items are checked against the palette's current size, and no write ever grows it.
TEST_P(ParamsKeys, ColourMapItemsStayInsideThePalette) {
  // A record without a palette has no valid item index. Writing an item neither succeeds nor
  // allocates a palette.
  EXPECT_EQ(U8(p_.GetProperty(u"COLORMAPITEM0")), "INVALID PROPERTY");  // no palette
  p_.SetProperty(u"COLORMAPITEM0", u"1,2,3");
  EXPECT_EQ(p_.ColorMapCount(), 0);

  // Two entries, so only indexes 0 and 1 name items.
  const TRGB entries[] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  p_.SetColorMap(entries, 2);
  struct Case {
    const char16_t* Key;
    std::string Expected;
  };
  // The text after COLORMAPITEM must be ASCII digits alone, leading zeros allowed, with a value
  // below the count. A sign, a blank, trailing letters, no digits, or a number past any counter's
  // range all make the key unknown.
  const Case cases[] = {
      {u"COLORMAPITEM0", "1,2,3"},
      {u"colormapitem1", "4,5,6"},
      {u"COLORMAPITEM001", "4,5,6"},
      {u"COLORMAPITEM2", "INVALID PROPERTY"},
      {u"COLORMAPITEM-1", "INVALID PROPERTY"},
      {u"COLORMAPITEM", "INVALID PROPERTY"},
      {u"COLORMAPITEM 1", "INVALID PROPERTY"},
      {u"COLORMAPITEM+1", "INVALID PROPERTY"},
      {u"COLORMAPITEM1X", "INVALID PROPERTY"},
      {u"COLORMAPITEM4294967297", "INVALID PROPERTY"},  // 2^32 + 1 must not wrap to 1
      {u"COLORMAPITEM99999999999999999999999999999999999999999999", "INVALID PROPERTY"},
      {u"COLORMAPCOUNT", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(p_.GetProperty(c.Key)), c.Expected) << U8(c.Key);

  // Only item 1 lies inside the palette. The writes to index 2, -1 and 2^32 are ignored, and
  // COLORMAPCOUNT is read-only, so the palette keeps its two entries.
  p_.SetProperty(u"COLORMAPITEM1", u"7,8,9");
  p_.SetProperty(u"COLORMAPITEM2", u"10,11,12");
  p_.SetProperty(u"COLORMAPITEM-1", u"10,11,12");
  p_.SetProperty(u"COLORMAPITEM4294967296", u"10,11,12");
  p_.SetProperty(u"COLORMAPCOUNT", u"5");
  // ASSERT stops the test before ColorMap is indexed if the count has changed.
  ASSERT_EQ(p_.ColorMapCount(), 2);
  EXPECT_EQ(p_.ColorMap()[0], CreateRGB(1, 2, 3));
  EXPECT_EQ(p_.ColorMap()[1], CreateRGB(7, 8, 9));
}

// For each format, formats one date through TGA_DATE, then reads the expected text and every
// alternative back into fresh records.
TEST_P(ParamsKeys, TGADateIsTheLocalesShortDate) {
  struct Case {
    std::string Format;
    std::string Text;  // of 5 March 2024
    std::vector<std::string> AlsoReads;
  };
  // Output follows the format's field order and padding, but always writes the year with four
  // digits. Formats that cannot be mirrored fall back to ISO 8601 year-month-day. Reading accepts
  // unpadded numbers, surrounding blanks, and two-digit years where the format uses %y or %D, with
  // 24 read as 2024.
  const Case cases[] = {
      {"%d.%m.%Y", "05.03.2024", {"5.3.2024", " 05.03.2024 "}},
      {"%m/%d/%y", "03/05/2024", {"03/05/24", "3/5/24"}},  // the year always in full
      {"%D", "03/05/2024", {"03/05/24"}},
      {"%Y-%m-%d", "2024-03-05", {}},
      {"%F", "2024-03-05", {}},
      {"%e/%m/%Y", " 5/03/2024", {"5/03/2024"}},
      {"%Y年%m月%d日", "2024年03月05日", {}},
      {"%d/%m/%Ey", "2024-03-05", {}},  // an era year: ISO 8601 instead
      {"%b %d %Y", "2024-03-05", {}},   // month names: likewise
      {"%d.%m.", "2024-03-05", {}},     // no year: likewise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    IEGlobalSettings().ShortDateFormat = c.Format;
    P p;
    // The 0.75 adds a time of day; the text shows only the date.
    p.SetTGA_Date(Date(2024, 3, 5) + 0.75);  // the time of day is not shown
    EXPECT_EQ(U8(p.GetProperty(u"TGA_DATE")), c.Text);
    std::vector<std::string> reads = c.AlsoReads;
    reads.push_back(c.Text);
    for (const auto& t : reads) {
      P q;
      // Reading gives midnight of the date, as the equality with Date(2024, 3, 5) requires, so no
      // time of day is kept.
      q.SetProperty(u"TGA_DATE", ie::FromUTF8(t));
      EXPECT_EQ(q.TGA_Date(), Date(2024, 3, 5)) << t;
    }
  }

  // Back to day.month.year for the checks that follow. TearDown restores the saved format
  // afterwards.
  IEGlobalSettings().ShortDateFormat = "%d.%m.%Y";
  // dates that do not exist, or are no date, leave the field alone
  for (const char16_t* bad : {u"30.02.2024", u"29.02.2023", u"00.01.2024", u"01.13.2024", u"01.01.0000", u"01.01.10000",
                              u"01.01.2024x", u"", u"today", u"1.1", u"99999999999.1.2024"}) {
    P p;
    // A primed value that any rejected text must leave in place.
    p.SetTGA_Date(7);
    p.SetProperty(u"TGA_DATE", bad);
    EXPECT_EQ(p.TGA_Date(), 7) << U8(bad);
  }
  // values beyond the calendar read as empty text instead of a wrong date
  P p;
  // Years 1 and 9999 are the calendar's ends and still format, even with a time of day of 0.99 on
  // the last day.
  p.SetTGA_Date(Date(1, 1, 1));
  EXPECT_EQ(U8(p.GetProperty(u"TGA_DATE")), "01.01.0001");
  p.SetTGA_Date(Date(9999, 12, 31) + 0.99);
  EXPECT_EQ(U8(p.GetProperty(u"TGA_DATE")), "31.12.9999");
  // A negative value takes its whole day toward zero: -1.25 is day -1, 29.12.1899, not day -2 as
  // flooring would give. Day 0 is thus 30.12.1899.
  p.SetTGA_Date(-1.25);  // the day before day 0, at six in the morning
  EXPECT_EQ(U8(p.GetProperty(u"TGA_DATE")), "29.12.1899");
  // One day past either end, huge magnitudes, NaN and infinity all read as empty text.
  for (double v : {Date(1, 1, 1) - 1, Date(9999, 12, 31) + 1, 1e300, -1e300, std::nan(""), HUGE_VAL}) {
    p.SetTGA_Date(v);
    EXPECT_EQ(U8(p.GetProperty(u"TGA_DATE")), "") << v;
  }
}

// Checks keys derived from other fields, the abort key without an owner, and keys that split into
// several fields.
TEST_P(ParamsKeys, ComputedKeys) {
  struct Case {
    int32_t Value;
    std::string Compression, Photometric;
  };
  // Each value goes into both TIFF fields at once. Named compressions give their names and other
  // values UNKNOWN, while a photometric value without a name gives empty text.
  const Case cases[] = {{0, "UNCOMPRESSED", "WB"}, {1, "CCITT1D", "BW"}, {3, "G3FAX2D", "RGBPAL"},
                        {7, "JPEG", "CIELAB"},     {10, "DEFLATE", ""},  {11, "UNKNOWN", ""},
                        {200, "UNKNOWN", ""}};
  for (const auto& c : cases) {
    P p;
    // Storing the fields directly skips the key's check for named values shown in the integer
    // test, so 11 and 200 can both be stored.
    p.fTIFF_Compression = TIOTIFFCompression(c.Value);
    p.fTIFF_PhotometInterpret = TIOTIFFPhotometInterpret(c.Value);
    EXPECT_EQ(U8(p.GetProperty(u"TIFF_COMPRESSIONSTR")), c.Compression) << c.Value;
    EXPECT_EQ(U8(p.GetProperty(u"TIFF_PHOTOMETINTEPRETSTR")), c.Photometric) << c.Value;
    // TIFF_COMPRESSION reads back the stored number, named or not.
    EXPECT_EQ(U8(p.GetProperty(u"TIFF_COMPRESSION")), std::to_string(c.Value));
  }

  // without an owner there is no abort flag to reach
  P p;
  // A P built on its own has no TImageIO. ABORTING reads as unknown, and a write to it changes
  // nothing.
  EXPECT_EQ(U8(p.GetProperty(u"ABORTING")), "INVALID PROPERTY");
  p.SetProperty(u"ABORTING", u"1");
  EXPECT_EQ(U8(p.GetProperty(u"ABORTING")), "INVALID PROPERTY");

  // JPEG_ORIGINALWIDTH and ORIGINALWIDTH read the same field, so a write through one shows in the
  // other.
  p.SetProperty(u"JPEG_ORIGINALWIDTH", u"640");
  EXPECT_EQ(p.OriginalWidth(), 640);
  EXPECT_EQ(U8(p.GetProperty(u"ORIGINALWIDTH")), "640");
  // -33.5 splits into ref S, 33 degrees and 0.5 * 60 = 30 minutes, and the key recomposes -33.5
  // from those parts.
  p.SetProperty(u"EXIF_GPSLATITUDE", u"-33.5");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_EQ(p.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_EQ(U8(p.GetProperty(u"EXIF_GPSLATITUDE")), "-33.5");
}

}  // namespace
