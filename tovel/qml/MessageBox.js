// Buttons and icons of message boxes, the values of the toolkit's standard
// message box buttons and icons.
.pragma library

var NoButton = 0x00000000
var Ok = 0x00000400
var Save = 0x00000800
var SaveAll = 0x00001000
var Open = 0x00002000
var Yes = 0x00004000
var YesToAll = 0x00008000
var No = 0x00010000
var NoToAll = 0x00020000
var Abort = 0x00040000
var Retry = 0x00080000
var Ignore = 0x00100000
var Close = 0x00200000
var Cancel = 0x00400000
var Discard = 0x00800000
var Help = 0x01000000
var Apply = 0x02000000
var Reset = 0x04000000
var RestoreDefaults = 0x08000000

var NoIcon = 0
var Information = 1
var Warning = 2
var Critical = 3
var Question = 4
