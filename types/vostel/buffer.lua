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

---A pixel buffer made by this module. `tostring(buf)` names its sizes
---("vostel.buffer 640x480"); the module's functions that take a buffer first
---are also its methods: `buf:get(x, y)`, `buf:set(x, y, word)`, `buf:size()`,
---`buf:fill(word)`, `buf:tostring([order])`, `buf:load(bytes [, order [, stride]])`.
---@class vostel.buffer.buffer: userdata
---@operator len: integer the number of pixels, w * h
---@field get fun(self: vostel.buffer.buffer, x: integer, y: integer): integer
---@field set fun(self: vostel.buffer.buffer, x: integer, y: integer, word: vostel.buffer.word)
---@field size fun(self: vostel.buffer.buffer): integer, integer
---@field fill fun(self: vostel.buffer.buffer, word: vostel.buffer.word)
---@field tostring fun(self: vostel.buffer.buffer, order?: "bgra"|"rgba"): string
---@field load fun(self: vostel.buffer.buffer, bytes: string, order?: vostel.buffer.order, stride?: integer)

---How a string holds each pixel's 4 bytes, as ffmpeg names pixel formats:
---"bgra" is a buffer's own order (blue, green, red, alpha), "rgba" red first
---(straight alpha); "bgr0" and "rgb0" leave the fourth byte unused, and the
---pixels come out opaque.
---@alias vostel.buffer.order "bgra"|"rgba"|"bgr0"|"rgb0"

---A pixel word: 0 to 2^32 - 1, or a negative 32-bit value (-1 is 0xFFFFFFFF).
---@alias vostel.buffer.word integer

local buffer = {}

---The module's name and version, "vostel.buffer 1.0.1".
buffer._VERSION = "vostel.buffer 1.0.1"

---A new w x h buffer, every word `word`.
---@param w integer width in pixels, 0 to 2^31 - 1
---@param h integer height in pixels, 0 to 2^31 - 1
---@param word? vostel.buffer.word every pixel's word, 0 by default
---@return vostel.buffer.buffer buf
function buffer.new(w, h, word) end

---A new w x h buffer from `bytes`: h rows of w pixels, 4 bytes each in
---`order`, each row `stride` bytes after the one before (the last row's
---padding may be left out), as a host hands frames: mpv's screenshot-raw is
---`fromstring(s.data, s.w, s.h, "bgr0", s.stride)`.
---@param bytes string
---@param w integer width in pixels
---@param h integer height in pixels
---@param order? vostel.buffer.order "bgra" by default
---@param stride? integer bytes from one row's start to the next, at least 4 * w (the default)
---@return vostel.buffer.buffer buf
function buffer.fromstring(bytes, w, h, order, stride) end

---Rows into `buf`, as fromstring reads them for a buffer of its sizes: the
---same pixels without a new buffer, for frame after frame.
---@param buf vostel.buffer.buffer
---@param bytes string
---@param order? vostel.buffer.order "bgra" by default
---@param stride? integer bytes from one row's start to the next, at least 4 * w (the default)
---@return nil
function buffer.load(buf, bytes, order, stride) end

---The buffer's 4 * w * h bytes, rows unpadded, in `order` ("bgra", its own
---and the default, or "rgba").
---@param buf vostel.buffer.buffer
---@param order? "bgra"|"rgba"
---@return string bytes
function buffer.tostring(buf, order) end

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
