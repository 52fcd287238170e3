#pragma once
// Every setting the product keeps in the settings file (platform/Settings.h): the sections and
// the key names, as they are stored. What each one means, its default and its limits:
// docs/SETTINGS.md. A new setting gets a name here, a row in kAllSettings and a row there.
//
// The names are part of the file's format, shared with older versions and with the other
// deliverable: a name never changes once released.
namespace SettingSection {

// The engine's section: the product title (ZoruzEvodove sets it as the engine's settingsSection).
constexpr const char* kProduct = "Zorvelline Qosh";
// The inference facade's section; the backend's runs read it too.
constexpr const char* kFacade = "Varnetic";
// The inference backend's constructor reads this one: it differs from kFacade in the case of one
// letter and holds separate entries.
constexpr const char* kBackend = "VarNetic";

}  // namespace SettingSection

namespace SettingKey {

// Section kProduct.
constexpr const char* kWindowMaximised = "WIN_MAX";    // "1": the window opens maximised
constexpr const char* kDirtSize = "resolution";        // the dirt-size choice of the application
constexpr const char* kDeviceIndex = "varneticFlags";  // the OpenCL device's rated position
constexpr const char* kDisableGpu = "DISABLE_GPU";     // 1: the interface does not use OpenCL
constexpr const char* kModelRevision = "modelrevision";
constexpr const char* kOnlineModel = "onlinemodel";
constexpr const char* kScaleFactor = "scaleFactor";  // percent, read within the limits below
constexpr const char* kFaceSize = "faceSize";  // empty or "1...": the face-size estimate is used
constexpr const char* kPixelLimit = "pixelLimit";    // megapixels; 0: what the memory holds
constexpr const char* kFeedbackUrl = "feedbackURL";  // the photo feedback's upload endpoint
constexpr const char* kLicenceUrl = "licenseURL";    // the licence page
constexpr const char* kSupportEmail = "supportEmail";

// Sections kFacade and kBackend.
constexpr const char* kTiledRuns = "tilessplit";  // kFacade: completed tiled runs
constexpr const char* kDevice = "Device";         // kFacade: the device of the last tiled run
constexpr const char* kLogging = "logging";       // both: kFacade any non-zero number, kBackend "1"
constexpr const char* kPlatformSkip = "OpenCLPlatformSkip";  // both: bit i passes platform i over

}  // namespace SettingKey

// The limits of the percent setting kScaleFactor and the default its readers pass.
constexpr int kScaleFactorDefault = 100;
constexpr int kScaleFactorMin = 5;
constexpr int kScaleFactorMax = 400;

// One setting: its section and key.
struct SettingName {
  const char* section;
  const char* key;
};

// Every setting there is. Entries that older versions kept in the user-defaults store are taken
// over for these names (platform/Settings.cpp).
constexpr SettingName kAllSettings[] = {
    {SettingSection::kProduct, SettingKey::kWindowMaximised},
    {SettingSection::kProduct, SettingKey::kDirtSize},
    {SettingSection::kProduct, SettingKey::kDeviceIndex},
    {SettingSection::kProduct, SettingKey::kDisableGpu},
    {SettingSection::kProduct, SettingKey::kModelRevision},
    {SettingSection::kProduct, SettingKey::kOnlineModel},
    {SettingSection::kProduct, SettingKey::kScaleFactor},
    {SettingSection::kProduct, SettingKey::kFaceSize},
    {SettingSection::kProduct, SettingKey::kPixelLimit},
    {SettingSection::kProduct, SettingKey::kFeedbackUrl},
    {SettingSection::kProduct, SettingKey::kLicenceUrl},
    {SettingSection::kProduct, SettingKey::kSupportEmail},
    {SettingSection::kFacade, SettingKey::kTiledRuns},
    {SettingSection::kFacade, SettingKey::kDevice},
    {SettingSection::kFacade, SettingKey::kLogging},
    {SettingSection::kFacade, SettingKey::kPlatformSkip},
    {SettingSection::kBackend, SettingKey::kLogging},
    {SettingSection::kBackend, SettingKey::kPlatformSkip},
};
