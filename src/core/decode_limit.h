#pragma once

/// The most memory one picture's decode may take, in MiB: a picture of the
/// largest size the app accepts (12,000 pixels a side, four bytes a pixel)
/// fits. Smaller bounds belong to the decodes themselves, read from each
/// picture's header.
inline constexpr int kMiDecodeLimitMiB = 560;

/// Sets Qt's decode limit, which every QImageReader of the process shares,
/// to kMiDecodeLimitMiB. Called once at start-up; nothing changes it later.
void miSetDecodeLimit();
