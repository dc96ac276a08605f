/*
 * Holds the name tables for the pipeline's enums and the request that fetches a control file.
 * Start clears the last result and calls Send, which asks the mirror at urlIndex; a failed answer
 * goes to MoveNext, which tries the next mirror, and success or the end of the list goes to Done.
 * The object has to be owned by a shared_ptr before Start, because Send calls shared_from_this to
 * stay alive while the request is in flight.
 */
#include "hotfix/HotfixInfoRequest.h"

#include <charconv>
#include <chrono>

#include "base/ErrorText.h"
#include "core/UriUtil.h"
#include "http/HttpManager.h"

namespace vexa::hotfix {

namespace {

// Cut to whole microseconds because system_clock may tick finer, and a time_point does not convert
// implicitly to a coarser one.
core::DateTime UtcNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

const char* HotfixStepName(HotfixStep step) {
  switch (step) {
    case HotfixStep::None:
      return "None";
    case HotfixStep::CheckAndFinishLastHotfix:
      return "CheckAndFinishLastHotfix";
    case HotfixStep::RequestPatchData:
      return "RequestPatchData";
    case HotfixStep::Check:
      return "Check";
    case HotfixStep::Download:
      return "Download";
    case HotfixStep::Unzip:
      return "Unzip";
    case HotfixStep::Report:
      return "Report";
    case HotfixStep::Finish:
      return "Finish";
  }
  // Reached only by a number cast to the enum without an enumerator. With no default case above,
  // compilers can still warn about a missing one.
  return "Unknown";
}

// HotfixException puts this text in square brackets in front of its message, so it ends up in the
// logs.
const char* HotfixErrorName(HotfixError error) {
  switch (error) {
    case HotfixError::Null:
      return "Null";
    case HotfixError::NetError:
      return "NetError";
    case HotfixError::InitError:
      return "InitError";
    case HotfixError::ServerError:
      return "ServerError";
    case HotfixError::HardDiskFull:
      return "HardDiskFull";
    case HotfixError::DownloadError:
      return "DownloadError";
    case HotfixError::CheckFail:
      return "CheckFail";
    case HotfixError::UnzipError:
      return "UnzipError";
    case HotfixError::Exception:
      return "Exception";
    case HotfixError::HttpStatusCode404Error:
      return "HttpStatusCode404Error";
    case HotfixError::NoResVersionData:
      return "NoResVersionData";
  }
  return "Unknown";
}

const char* HotfixTipsName(HotfixTips tips) {
  switch (tips) {
    case HotfixTips::AppStoreDownload:
      return "AppStoreDownload";
    case HotfixTips::ForceDownload:
      return "ForceDownload";
    case HotfixTips::RecommendDownload:
      return "RecommendDownload";
    case HotfixTips::HardDiskFull:
      return "HardDiskFull";
    case HotfixTips::PreDownload:
      return "PreDownload";
    case HotfixTips::AppStoreRecommandDownload:
      return "AppStoreRecommandDownload";
  }
  return "Unknown";
}

HotfixInfoRequest::HotfixInfoRequest(std::vector<std::string> urls, HotfixLocalConfigPtr localConfig,
                                     std::string resVersion, FinishCallback onFinish, std::string refresh)
    : OnFinish(std::move(onFinish)),
      LocalConfig(std::move(localConfig)),
      ResVersion(std::move(resVersion)),
      _serverUrls(std::move(urls)),
      refreshStr(std::move(refresh)) {
  // Send reads the config without a null check, so a missing one is replaced by a default object
  // here.
  if (!LocalConfig) LocalConfig = std::make_shared<HotfixLocalConfig>();
}

std::string HotfixInfoRequest::ControlFileUrl(const std::string& baseUrl, const std::string& channel,
                                              const std::string& version, const std::string& query) {
  // Segments are joined with "/" only where the previous one does not end with one.
  std::string url = baseUrl;
  // The version is used twice, as folder and as file name. With base "base/", channel "c1",
  // version "1.2" and query "?q" the result is "base/c1/1.2/1.2.json?q"; an empty channel is
  // skipped and gives "base/1.2/1.2.json?q".
  for (const std::string& seg : {channel, version, version + ".json" + query}) {
    if (seg.empty()) continue;
    if (!url.empty() && url.back() != '/') url += '/';
    url += seg;
  }
  return url;
}

std::string HotfixInfoRequest::TimeQuery(int32_t urlRefreshParam) {
  return TimeQuery(urlRefreshParam, UtcNow());
}

// The fields are joined without padding. On day 7 of month 3 in year Y at 09:47, with a parameter
// of 10, the step is 47 / 10 = 4 and the text is "?Time=Y3794". It stays the same from 09:40 to
// 09:49, so requests in that window share one address.
std::string HotfixInfoRequest::TimeQuery(int32_t urlRefreshParam, core::DateTime now) {
  using namespace std::chrono;
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(now - day)};
  const int minute = static_cast<int>(hms.minutes().count());
  // Zero would divide by zero, so it means step 0 and one address for the whole hour. Values of 60
  // and up give the same result, as the minute is at most 59.
  const int step = urlRefreshParam == 0 ? 0 : minute / urlRefreshParam;
  return "?Time=" + std::to_string(static_cast<int>(ymd.year())) + std::to_string(static_cast<unsigned>(ymd.month())) +
         std::to_string(static_cast<unsigned>(ymd.day())) + std::to_string(hms.hours().count()) + std::to_string(step);
}

std::optional<core::DateTime> HotfixInfoRequest::ServerDateFromHeaders(const std::string& date,
                                                                       const std::string& age) {
  if (date.empty()) return std::nullopt;
  const core::DateTime parsed = core::TimeUtil::ParseTimeStr(date);
  // MinValue is the parser's mark for text it could not read.
  if (parsed == core::TimeUtil::MinValue()) return std::nullopt;
  int64_t ageSeconds = 0;
  const char* first = age.data();
  const char* last = age.data() + age.size();
  // An empty, non-numeric or negative age counts as 0, which leaves the date as sent. Only the
  // error code is checked, so digits followed by other text still count. A date of 10:00:00 with
  // age "120" gives 10:02:00.
  if (std::from_chars(first, last, ageSeconds).ec != std::errc() || ageSeconds < 0) ageSeconds = 0;
  return parsed + std::chrono::seconds(ageSeconds);
}

void HotfixInfoRequest::Start() {
  urlIndex = 0;
  resultCode = -1;
  serverDate.reset();
  resultJson.clear();
  Send();
}

void HotfixInfoRequest::Send() {
  // This check also keeps size() - 1 below from wrapping around on an empty list.
  if (_serverUrls.empty())
    return Done(HotfixError::InitError, "LocalConfig.serverUrls is null or .LocalConfig.serverUrls.Count == 0");
  const size_t index = std::min<size_t>(static_cast<size_t>(urlIndex), _serverUrls.size() - 1);
  // A refresh string given by the caller replaces the time query for each mirror tried.
  const std::string query = refreshStr.empty() ? TimeQuery(LocalConfig->urlRefreshParam) : refreshStr;
  const std::string url = ControlFileUrl(_serverUrls[index], LocalConfig->ChannelId(), ResVersion, query);
  auto self = shared_from_this();
  http::HttpManager::Instance().Get(url, 5, [self](const http::WebRequestPtr& request) {
    self->resultCode = static_cast<int32_t>(request->responseCode());
    // Only status 200 is accepted; another success code without a body to parse moves on to the
    // next mirror as well.
    const bool ok = !request->isNetworkError() && !request->isHttpError() && request->responseCode() == 200;
    if (!ok) {
      // The status is read before Dispose, and so are the body and headers on the success path,
      // since the request is given up there.
      const bool is404 = request->responseCode() == 404;
      request->Dispose();
      if (is404)
        return self->MoveNext(HotfixError::HttpStatusCode404Error,
                              "HttpStatusCode404Error, Can not get remote HFControlData json.");
      return self->MoveNext(HotfixError::NetError, "Can not get remote HFControlData json.");
    }
    self->resultJson = request->text();
    // Stored before the body is parsed, so a mirror that sends bad JSON still supplies the server
    // time. A later mirror with a readable date replaces it.
    if (auto date = ServerDateFromHeaders(request->GetResponseHeader("Date"), request->GetResponseHeader("Age")))
      self->serverDate = date;
    request->Dispose();
    HFControlDataPtr data;
    try {
      // The namespace is spelled out because the member HFControlData hides the type of the same
      // name here.
      data = hotfix::HFControlData::Parse(self->resultJson);
    } catch (const std::exception& e) {
      return self->MoveNext(HotfixError::Exception, base::ErrorText(e));
    }
    if (!data) return self->MoveNext(HotfixError::InitError, "HFControlData is null,Json:" + self->resultJson);
    self->HFControlData = data;
    self->Done(HotfixError::Null, "");
  });
}

// With three mirrors, failures move urlIndex to 1 and 2 and send again; the third failure makes it
// 3 and reports. Only the last mirror's error and text reach the callback.
void HotfixInfoRequest::MoveNext(HotfixError error, const std::string& text) {
  ++urlIndex;
  if (static_cast<size_t>(urlIndex) < _serverUrls.size()) return Send();
  Done(error, text);
}

void HotfixInfoRequest::Done(HotfixError error, const std::string& text) {
  if (reported_) return;
  // Set before the callback runs, so a callback that leads back here cannot cause a second report.
  reported_ = true;
  // On failure the data pointer is still null. Without a server date the device clock stands in.
  if (OnFinish) OnFinish(HFControlData, serverDate ? *serverDate : UtcNow(), error, text);
}

}  // namespace vexa::hotfix
