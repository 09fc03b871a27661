---@meta vostel.buffer
-- Editor definitions of vostel.buffer for the Lua language server (the
-- same `workspace.library` folder as vostel's). Nothing here runs.
--
--     local buffer = require "vostel.buffer"
--
-- The module sets no global. A buffer is a full userdata whose block is
-- exactly its w * h pixel words 0xAARRGGBB, top row first, so it can be
-- handed to vostel's functions or cast with LuaJIT's ffi. Unlike vostel,
-- this is an ordinary module: arguments it cannot use raise the usual
-- "bad argument" errors.

---A pixel buffer made by this module.
---@class vostel.buffer.buffer: userdata

---A pixel word: 0 to 2^32 - 1, or a negative 32-bit value (-1 is 0xFFFFFFFF).
---@alias vostel.buffer.word integer

local buffer = {}

---A new w x h buffer, every word `word`.
---@param w integer width in pixels, 0 to 2^31 - 1
---@param h integer height in pixels, 0 to 2^31 - 1
---@param word? vostel.buffer.word every pixel's word, 0 by default
---@return vostel.buffer.buffer buf
function buffer.new(w, h, word) end

---A new w x h buffer holding `bytes`: raw little-endian words (blue, green,
---red, alpha), exactly 4 * w * h of them.
---@param bytes string
---@param w integer width in pixels
---@param h integer height in pixels
---@return vostel.buffer.buffer buf
function buffer.fromstring(bytes, w, h) end

---The buffer's 4 * w * h bytes, as fromstring takes them.
---@param buf vostel.buffer.buffer
---@return string bytes
function buffer.tostring(buf) end

---The word of pixel (x, y), counted from 0 at the top left.
---@param buf vostel.buffer.buffer
---@param x integer column, 0 to w - 1
---@param y integer row, 0 to h - 1
---@return integer word 0 to 2^32 - 1
function buffer.get(buf, x, y) end

---Sets the word of pixel (x, y).
---@param buf vostel.buffer.buffer
---@param x integer column, 0 to w - 1
---@param y integer row, 0 to h - 1
---@param word vostel.buffer.word
---@return nil
function buffer.set(buf, x, y, word) end

---Sets every pixel to `word`.
---@param buf vostel.buffer.buffer
---@param word vostel.buffer.word
---@return nil
function buffer.fill(buf, word) end

---The buffer's width and height.
---@param buf vostel.buffer.buffer
---@return integer w
---@return integer h
function buffer.size(buf) end

return buffer
