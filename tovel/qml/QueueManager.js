// The subjects and results of one queue manager instance.

var subjectList = []
var resultList = []
