-- vostel-save: an mpv script that saves the video frame mpv shows as a PNG
-- file with vostel (the frame alone, at the video's size, without OSD or
-- subtitles).
--   Ctrl+s                              frame-SECONDS.png, current folder
--   script-message vostel-save NAME     NAME
-- After each save it sends script-message vostel-saved NAME STATUS (STATUS
-- "true" or vostel's message), for other scripts that wait for the file.
--
-- Installed as a folder: ~/.config/mpv/scripts/vostel-save/ holding this
-- main.lua, vostel.so and vostel/buffer.so, both built for the Lua mpv
-- embeds (Lua 5.2 in Debian 12's mpv: -DVOSTEL_LUA_VERSION=5.2).

-- mpv's package.cpath names none of the scripts' folders: put this one
-- first, by absolute path, so require finds the modules beside the script.
local here = mp.get_script_directory()
package.cpath = here .. "/?.so;" .. package.cpath

local vostel = require "vostel"
local buffer = require "vostel.buffer"

local function save(name)
  -- The decoded frame: rows of w pixels, each row `stride` bytes after the
  -- one before (mpv pads them), bytes blue, green, red and one unused byte
  -- mpv leaves 0, so "bgr0" makes every pixel opaque.
  local shot = mp.command_native({"screenshot-raw", "video"})
  local ok, err = false, "no frame"
  if shot then
    local frame = buffer.fromstring(shot.data, shot.w, shot.h, "bgr0",
      shot.stride)
    ok, err = vostel.makepng(frame, shot.w, shot.h, name)
  end
  if ok then
    mp.msg.info("saved " .. name)
  else
    mp.msg.error(name .. ": " .. err)
  end
  mp.commandv("script-message", "vostel-saved", name, ok and "true" or err)
end

mp.register_script_message("vostel-save", save)
mp.add_key_binding("ctrl+s", "save", function()
  save(string.format("frame-%.3f.png", mp.get_property_number("time-pos", 0)))
end)
