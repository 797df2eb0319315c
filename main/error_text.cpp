/*
 * Turns a caught failure into display text: the exception_ptr overload recovers the concrete type
 * and passes a RecorderError or a foundation::Error to the overload made for it.
 */
#include "main/recorder_error.h"

namespace recorder {

std::string_view caseName(RecorderError error) {
  switch (error) {
    case RecorderError::missingOutputPath:
      return "missingOutputPath";
    case RecorderError::missingDisplay:
      return "missingDisplay";
    case RecorderError::writerSetupFailed:
      return "writerSetupFailed";
  }
  // Reached only by a value that matches no enumerator, such as one made by a cast.
  return "unknown";
}

std::string errorText(RecorderError error) {
  return std::string(caseName(error));
}

std::string errorText(const foundation::Error& error) {
  return error.description();
}

std::string errorText(const std::exception_ptr& error) {
  try {
    // The pointer must not be null. Rethrowing lets the handlers below pick the text by type,
    // tried from top to bottom.
    std::rethrow_exception(error);
  } catch (RecorderError e) {
    return errorText(e);
  } catch (const foundation::Error& e) {
    return errorText(e);
  } catch (const foundation::Exception& e) {
    return e.name() + ": " + e.reason();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace recorder
