// The board link: finds the matrix board among the attached bridge devices,
// opens it for exactly one exchange, frames and sends the packets, waits for
// and reads replies, closes it again, and shows a warning for every fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

// 1: the keyword was recognised and the board was reached; 0 otherwise.
using HandlerResult = std::uint8_t;
// Selects which unit of the board a packet addresses.
using TargetCode = std::uint8_t;

inline constexpr std::string_view kBoardSerial = "2022";

// Device indices a discovery asks about at most, whatever count the library
// reports: far more than any host attaches of one bridge type.
inline constexpr std::uint32_t kMaxDeviceIndices = 128;

// Room for a query packet: header, payload and trailing carriage return.
inline constexpr std::size_t kQueryPacketArea = 80;
inline constexpr std::size_t kMaxQueryPayload = kQueryPacketArea - 5;

// The reply area the handlers give a query: more than any reply asks for.
inline constexpr std::size_t kReplyArea = 128;

// How long a query waits for the first reply byte.
inline constexpr std::uint32_t kReplyWaitMs = 1000;
// Time the board is given after every packet, before the close.
inline constexpr std::uint32_t kAfterPacketMs = 100;
// How long a run waits for any one holder of the board lock, over the whole
// run: far longer than any board cycle takes, unless a library call hangs.
// Warnings wait until the lock is let go, so none of them can hold it.
inline constexpr std::uint32_t kBoardLockWaitMs = 5000;

// The board handle of the current send operation; kNoBoard between them.
extern platform::BridgeHandle BoardHandle;

// The library lock (platform.h's), made where a run of the board link
// begins and deleted where it ends.
void LibraryLockCreate();
void LibraryLockDelete();

// Shows one fault text, and a detail that says why where there is one; what
// was printed before it comes out first. Within a board cycle it waits until
// the cycle has ended and its lock is let go.
void ShowWarning(std::string_view text, std::string_view detail = {});

// Discovery and open: true when BoardHandle holds an open, flushed board.
bool OpenBoard();
void CloseBoard();

// Writes 10 06 target 23 value 0D. Returns 0 when the board was not found or
// the write was refused.
HandlerResult SendSetPacket(TargetCode target, std::uint8_t value);

// Writes 11 replyLength target 23 payload... 0D and reads up to replyLength
// bytes into the front of reply. Returns 0 when the board was not found, the
// exchange failed, the payload exceeds kMaxQueryPayload or the reply area is
// shorter than replyLength. A reply that does not come within kReplyWaitMs
// still counts as completed. When bytesRead is given it receives the number
// of reply bytes actually read (0 when none arrived in time).
HandlerResult SendQueryPacket(TargetCode target, std::span<const std::uint8_t> payload,
                              std::span<std::uint8_t> reply, std::uint8_t replyLength,
                              std::size_t* bytesRead = nullptr);

// Writes a framed packet to the open board and reads the reply.
bool ExchangeWithBoard(std::span<const std::uint8_t> packet, std::span<std::uint8_t> reply,
                       std::uint8_t replyLength, std::size_t* bytesRead);
