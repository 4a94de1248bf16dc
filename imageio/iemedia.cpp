/*
 * Holds the process-wide video opener that a decoder module installs, opens videos through it, and
 * copies what an open video reports into the parameter record. IEOpenVideo can succeed only after
 * IESetVideoOpener has stored a non-null opener.
 */
#include "iemedia.h"

#include <atomic>

#include "iebitmap.h"
#include "ieparams.h"
#include "iesettings.h"
#include "iestreams.h"

namespace {

// Atomic, so a store on one thread and a load on another do not race.
std::atomic<TIEVideoOpener> gOpener{nullptr};

}  // namespace

void IESetVideoOpener(TIEVideoOpener Opener) { gOpener.store(Opener); }

std::unique_ptr<TIEVideoSource> IEOpenVideo(TStream& Stream, std::unique_ptr<TStream> Owner,
                                            TIEVideoContainer Container, TProgressRec& Progress) {
  // Read once into a local, so the null check and the call use the same opener even if it is
  // replaced meanwhile.
  const TIEVideoOpener open = gOpener.load();
  if (!open) {
    Progress.Fail(iereUnsupported, "video frames are not supported in this build");
    return nullptr;
  }
  return open(Stream, std::move(Owner), Container, Progress);
}

void IEApplyVideoParams(const TIEVideoSource& Video, TIOParamsVals& Params, TIEVideoContainer Container,
                        const TIEBitmap* Frame) {
  Params.SetImageCount(Video.FrameCount());
  if (Container == ievcAVI) {
    Params.SetAVI_FrameDelayTime(Video.FrameDelayTime());
    Params.SetBitsPerSample(Video.BitsPerSample());
    Params.SetSamplesPerPixel(Video.SamplesPerPixel());
  } else {
    // Media files are grabbed as 24-bit RGB whatever the stream holds.
    Params.SetMEDIAFILE_FrameDelayTime(Video.FrameDelayTime());
    Params.SetBitsPerSample(8);
    Params.SetSamplesPerPixel(3);
  }
  const TIEGlobalSettings& s = IEGlobalSettings();
  Params.SetDpiX(s.DefaultDPIX);
  Params.SetDpiY(s.DefaultDPIY);
  // The decoded frame's own size wins over the size the source reports.
  const int32_t w = Frame ? Frame->Width() : Video.Width(), h = Frame ? Frame->Height() : Video.Height();
  Params.SetWidth(w);
  Params.SetHeight(h);
  Params.SetOriginalWidth(w);
  Params.SetOriginalHeight(h);
  Params.FreeColorMap();
}
