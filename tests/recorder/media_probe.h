// Reads an M4A file back with FFmpeg's own tools (ffprobe, ffmpeg), never with
// the project's writer.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace recorder::testing {

// Runs FFmpeg's tools through the shell and turns their output into values a test can compare.
// probe and decodeMono quote the path, and runCommand collects what the command prints until end
// of file. If the pipe cannot be opened the output is empty, which probe reports as no result and
// decodeMono as no samples. pitchOf and rms then measure the decoded samples.
inline std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Inside single quotes the shell treats every character literally except the quote itself, which
// is written by closing the string, adding an escaped quote and opening it again.
inline std::string quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct MediaInfo {
  std::vector<std::map<std::string, std::string>> streams;
  double duration = 0;
};

inline std::optional<MediaInfo> probe(const std::string& file) {
  const auto text = runCommand(
      "ffprobe -v error -show_entries "
      "stream=codec_type,codec_name,sample_rate,channels,bit_rate:format=duration "
      "-of default=noprint_wrappers=0 " +
      quoted(file) + " 2>/dev/null");
  MediaInfo info;
  bool sawFormat = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == "[STREAM]") info.streams.emplace_back();
    if (line == "[FORMAT]") sawFormat = true;
    const auto eq = line.find('=');
    // Section markers have no equals sign and stop here. The two opening markers have already been
    // handled above.
    if (eq == std::string::npos) continue;
    const auto key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "duration" && sawFormat) {
      info.duration = std::atof(value.c_str());
    } else if (!info.streams.empty()) {
      info.streams.back()[key] = value;
    }
  }
  // Without a format section ffprobe gave no description of the file.
  if (!sawFormat) return std::nullopt;
  return info;
}

// The file decoded to mono 48 kHz float samples; empty when it cannot be decoded.
inline std::vector<float> decodeMono(const std::string& file) {
  const auto bytes = runCommand("ffmpeg -v error -xerror -i " + quoted(file) +
                                " -f f32le -ac 1 -ar 48000 - 2>/dev/null");
  std::vector<float> samples(bytes.size() / sizeof(float));
  // The output is 32-bit little-endian floats, so copying the bytes directly relies on a
  // little-endian host with the same float format.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The dominant frequency of the middle half of the samples, from their
// rising zero crossings; 0 when there is no signal.
inline double pitchOf(const std::vector<float>& samples, double sampleRate = 48000) {
  // Leaves out the first and last quarter, so effects at the start and end do not count: 1000
  // samples give 250 to 750.
  const std::size_t begin = samples.size() / 4, end = samples.size() * 3 / 4;
  std::size_t crossings = 0, first = 0, last = 0;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  if (crossings < 2) return 0;
  // n crossings enclose n - 1 periods. Crossings at 100, 148 and 196 give 2 * 48000 / 96 = 1000
  // Hz.
  return double(crossings - 1) * sampleRate / double(last - first);
}

inline double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  // The empty case is tested first because it would otherwise divide by zero.
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

}  // namespace recorder::testing
