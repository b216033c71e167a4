import QtQuick
import "private" as Private

Private.RangeLogic {
}
