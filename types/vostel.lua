---@meta vostel
-- Editor definitions of the vostel module for the Lua language server: add
-- this folder to `workspace.library`. Nothing here runs.
--
-- Every function returns a status and never raises an error, whatever it is
-- given. A pixel buffer is a userdata (full: its block; light: its pointer)
-- of width * height 32-bit words 0xAARRGGBB, rows top first, no gap between
-- rows; the io library's file handles are none. Sizes are numbers or
-- numeric strings, made integers as Lua 5.1 makes them on every Lua version
-- (on Linux a fraction is cut toward zero; a 32-bit Windows lua51.dll
-- rounds); any other value counts as 0. The module never allocates, frees
-- or keeps a buffer; vostel.buffer makes them.

---@alias vostel.buffer userdata|lightuserdata
---@alias vostel.size integer|string
---@alias vostel.failure "Invalid argument"|"Generic error"

---@class vostel
local vostel = {}

---The module's version number.
---@return integer version always 4097 (0x1001)
function vostel.ver() end

---Sets the alpha of every pixel to 255, in place; the colour bytes are kept.
---Sizes of 0 or less do nothing and succeed.
---@param buf vostel.buffer w * h pixels, rewritten
---@param w vostel.size width in pixels
---@param h vostel.size height in pixels
---@return boolean ok false when buf is not a userdata
---@return "Generic error"? err the reason, when ok is false
function vostel.opaque(buf, w, h) end

---Replaces every pixel by an opaque gray whose level is its alpha, in place.
---Sizes of 0 or less do nothing and succeed. Returns the boolean alone, with
---no message.
---@param buf vostel.buffer w * h pixels, rewritten
---@param w vostel.size width in pixels
---@param h vostel.size height in pixels
---@return boolean ok false when buf is not a userdata
function vostel.alphagray(buf, w, h) end

---Writes into dst, 2w wide and h high, the opaque colour of each pixel of
---src on the left and its alpha as gray on the right. src is only read; the
---two buffers must not overlap. Sizes of 0 or less do nothing and succeed.
---@param src vostel.buffer w * h pixels, read
---@param w vostel.size width of src in pixels
---@param h vostel.size height in pixels
---@param dst vostel.buffer 2w * h pixels, written
---@return boolean ok false when src or dst is not a userdata
---@return "Generic error"? err the reason, when ok is false
function vostel.expand(src, w, h, dst) end

---Saves the pixels as a PNG file. The name's bytes are code page 932 text on
---every platform (ASCII names are unchanged) and are cut at the first NUL.
---Before each save, one trace line `vostel:ADDRESS,W,H,NAME` goes to the
---debug output (Windows) or, when VOSTEL_TRACE is on, 1, yes or stderr,
---to standard error (Linux).
---Fails with "Invalid argument" when buf is not a userdata, a size is below 1
---or name is neither a string nor a number: then nothing is traced or saved.
---Fails with "Generic error" when the save itself failed (the file cannot be
---created, or the converted name is too long).
---@param buf vostel.buffer w * h pixels, read
---@param w vostel.size width in pixels, at least 1
---@param h vostel.size height in pixels, at least 1
---@param name string|number file name; a number is used in its string form
---@return boolean ok true when the file was written
---@return vostel.failure? err the reason, when ok is false
function vostel.makepng(buf, w, h, name) end

return vostel
