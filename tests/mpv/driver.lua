-- Drives examples/mpv/vostel-save in a paused mpv: at each of the times in
-- the script option `times` (seconds, spaced), once mpv has shown the frame, it asks mpv for
-- its own PNG screenshot of the frame (OUT/N.mpv.png) and vostel-save for
-- its save (OUT/N.vostel.png), then seeks on; after the last, mpv quits.
local options = require "mp.options"
local opts = {out = ".", times = "0"}
options.read_options(opts, "driver")

local times = {}
for t in opts.times:gmatch("%S+") do
  times[#times + 1] = t
end
local shot = 0
local waiting = false

mp.register_event("playback-restart", function()
  if waiting then
    return
  end
  waiting = true
  shot = shot + 1
  -- The rows as mpv hands them, for the test to see the padding.
  local raw = mp.command_native({"screenshot-raw", "video"})
  mp.msg.info(string.format("frame %d: %dx%d, stride %d, %s", shot, raw.w,
    raw.h, raw.stride, raw.format))
  mp.commandv("screenshot-to-file", opts.out .. "/" .. shot .. ".mpv.png",
    "video")
  mp.commandv("script-message", "vostel-save",
    opts.out .. "/" .. shot .. ".vostel.png")
end)

mp.register_script_message("vostel-saved", function(_, status)
  if status ~= "true" then
    mp.msg.error("vostel-save: " .. tostring(status))
  end
  waiting = false
  if shot < #times then
    mp.commandv("seek", times[shot + 1], "absolute+exact")
  else
    mp.command("quit")
  end
end)
