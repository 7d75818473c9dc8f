#include "app/Application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "acquire/Collections.h"
#include "acquire/DeviceManager.h"
#include "acquire/Enums.h"
#include "acquire/Exceptions.h"
#include "acquire/TransportLayerFeatures.h"
#include "acquire/helper/RequestProvider.h"
#include "app/CaptureContext.h"
#include "app/CaptureEnd.h"
#include "app/DeviceSelection.h"
#include "app/OutputFailure.h"

using zqPALVIX::acquire::Device;
using zqPALVIX::acquire::DeviceManager;
using zqPALVIX::acquire::Info;
using zqPALVIX::acquire::lastErrorText;
using zqPALVIX::acquire::PalvixAcquireException;
using zqPALVIX::acquire::SystemSettings;
using zqPALVIX::acquire::TBoolean;
using zqPALVIX::acquire::TransportLayerFeatures;
using zqPALVIX::acquire::helper::RequestProvider;

namespace {

constexpr int kCaptureRunEnded = 0;
constexpr int kFailure = 1;

void printUsage() {
  std::cout << "Available command-line parameters:" << std::endl
            << "  'serial' or 's' to specify the serial number of the device to use (if not "
               "specified the user will be asked to select a device)"
            << std::endl
            << std::endl
            << "USAGE EXAMPLE:" << std::endl
            << "  Varnholt s=QD*" << std::endl
            << std::endl;
}

// With a line-buffered console this returns when ENTER is pressed; at end of input at once.
void waitForEnter() { std::cin.get(); }

void endFutileRun(const std::string& reason) {
  std::cout << reason << std::endl;
  std::cout << "Press [ENTER] to end the application" << std::endl;
  waitForEnter();
}

// Both failure reports leave the line open, as the process ends right after them.
void reportFailure(const std::string& what, const Device& device,
                   const PalvixAcquireException& error) {
  std::cout << what << serialOf(device) << "(error code: " << error.errorCodeText() << ")."
            << std::flush;
}

bool isSerialKey(const std::string& key) { return key == "serial" || key == "s"; }

// The device the last serial argument names, or null.
Device* deviceFromCommandLine(int argc, char** argv, DeviceManager& deviceManager) {
  if (argc < 2) {
    std::cout << "No command-line parameters specified." << std::endl;
    printUsage();
    return nullptr;
  }
  Device* device = nullptr;
  bool invalidParameter = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::cout << "Processing '" << argument << "' now..." << std::endl;
    const size_t separator = argument.find('=');
    const bool hasValue = separator != std::string::npos && separator + 1 < argument.size();
    if (hasValue && isSerialKey(argument.substr(0, separator))) {
      device = deviceManager.getDeviceBySerial(argument.substr(separator + 1), 0, '*');
      continue;
    }
    std::cout << "Invalid command-line parameter: '" << argument << "' (ignored)." << std::endl;
    invalidParameter = true;
  }
  if (invalidParameter) printUsage();
  return device;
}

bool sameFile(int fd, int otherFd) {
  struct stat status {};
  struct stat otherStatus {};
  return fstat(fd, &status) == 0 && fstat(otherFd, &otherStatus) == 0 &&
         status.st_dev == otherStatus.st_dev && status.st_ino == otherStatus.st_ino;
}

// The driver's reason on standard error, on a line of its own also where it shares a console
// with the failure line, which is left open.
void reportCause(const std::string& cause) {
  if (cause.empty()) return;
  const char* lineStart = sameFile(STDOUT_FILENO, STDERR_FILENO) ? "\n" : "";
  std::fprintf(stderr, "%s%s\n", lineStart, cause.c_str());
}

bool openDevice(Device& device) {
  std::cout << "Initialising the device. This might take some time..." << std::endl;
  try {
    device.open();
    return true;
  } catch (const PalvixAcquireException& error) {
    // Taken first: the reads for the failure line are driver calls too.
    const std::string cause = lastErrorText();
    reportFailure("An error occurred while opening the device ", device, error);
    reportCause(cause);
    return false;
  }
}

// Streaming on in the device and the driver's own parser off, so that every capture buffer holds
// the raw container. False after a futile-run message.
bool switchToRawGenDC(Device& device) {
  TransportLayerFeatures features(&device, "Base");
  if (!features.GenDCStreamingMode.isValid()) {
    endFutileRun("The device does not support GenDC data transfer. To continue would be futile!");
    return false;
  }
  if (features.GenDCStreamingMode.isWritable()) {
    features.GenDCStreamingMode.writeS("On");
  } else {
    std::cout << "The device does not allow write access to the '"
              << features.GenDCStreamingMode.name()
              << "' feature! Not sure how far we will get but we will try anyway." << std::endl;
  }
  SystemSettings settings(&device);
  if (!settings.GenDCParserEnable.isValid()) {
    Info info(&device);
    endFutileRun("This version (" + info.DriverVersion.readS() +
                 ") of the Palvix Acquire framework does not fully support GenDC parsing. An "
                 "update would fix this. To continue would be futile!");
    return false;
  }
  settings.GenDCParserEnable.write(TBoolean::False);
  return true;
}

bool prepareForGenDC(Device& device) {
  try {
    return switchToRawGenDC(device);
  } catch (const PalvixAcquireException& error) {
    reportFailure("An error occurred while configuring the device for GenDC data transfer", device,
                  error);
    return false;
  }
}

// Ends as ENTER does also on SIGINT, SIGTERM or a failed write to standard output; the watch
// holds back a signal until the caller has ended everything else in order.
int captureUntilEnd(Device& device, CaptureEndWatch& endWatch) {
  endWatch.arm();
  CaptureContext context(device);
  RequestProvider provider(&device);
  std::cout << "Press [ENTER] to stop the acquisition thread" << std::endl;
  provider.acquisitionStart(onRequestReady, &context);
  const CaptureEnd end = endWatch.wait();
  provider.acquisitionStop();
  if (end == CaptureEnd::FailedOutput) return kFailure;
  // The thread has told on the console why it ended early.
  return provider.endedOnError() ? kFailure : kCaptureRunEnded;
}

int run(int argc, char** argv, CaptureEndWatch& endWatch) {
  DeviceManager deviceManager;
  Device* device = deviceFromCommandLine(argc, argv, deviceManager);
  if (device == nullptr) {
    device = promptForDevice(deviceManager, isDeviceSupported, false, true);
  }
  if (device == nullptr) {
    std::cout << "No device has been selected! Unable to continue! Press [ENTER] to end the "
                 "application"
              << std::endl;
    waitForEnter();
    return kFailure;
  }
  if (!openDevice(*device) || !prepareForGenDC(*device)) return kFailure;
  return captureUntilEnd(*device, endWatch);
}

int runReportingFailures(int argc, char** argv, CaptureEndWatch& endWatch) {
  try {
    return run(argc, argv, endWatch);
  } catch (const PalvixAcquireException& error) {
    std::cout << "An unexpected error ended the application: " << error.what()
              << " (error code: " << error.errorCodeText() << ", origin: " << error.errorOrigin()
              << ")." << std::endl;
  } catch (const std::exception& error) {
    std::cout << "An unexpected error ended the application: " << error.what() << "." << std::endl;
  }
  return kFailure;
}

}  // namespace

int runApplication(int argc, char** argv) {
  // Nothing read ahead is kept out of sight of the capture's poll of descriptor 0.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  CaptureEndWatch endWatch;
  int status = runReportingFailures(argc, argv, endWatch);
  // A failure line left open reaches the console here, so that its failure is seen too.
  std::fflush(stdout);
  reportFirstOutputFailure();
  if (standardOutputFailed()) status = kFailure;
  endWatch.raiseReceivedSignal();
  return status;
}
