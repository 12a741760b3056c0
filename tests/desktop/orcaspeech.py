"""A speech server for Orca that speaks into a file: each utterance on a
line of the file named by ORCA_SPOKEN. It stands in for speech-dispatcher,
whose output modules need a sound device, where the desktop tests have
none. Orca loads it as its speech server factory (speechServerFactory
"orcaspeech", with this directory on PYTHONPATH)."""
import os

from orca import speechserver


class SpeechServer(speechserver.SpeechServer):
    _server = None

    @staticmethod
    def getFactoryName():
        return "Speech into a file"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._server is None:
            SpeechServer._server = SpeechServer()
        return SpeechServer._server

    @staticmethod
    def shutdownActiveServers():
        pass

    def getInfo(self):
        return [self.getFactoryName(), "file"]

    def getVoiceFamilies(self):
        return []

    def _say(self, text):
        if text:
            with open(os.environ["ORCA_SPOKEN"], "a", encoding="utf-8") as spoken:
                spoken.write(" ".join(str(text).split()) + "\n")

    def speak(self, text=None, acss=None, interrupt=True):
        self._say(text)

    def speakCharacter(self, character, acss=None):
        self._say(character)

    def speakKeyEvent(self, event, acss=None):
        pass

    def sayAll(self, utteranceIterator, progressCallback):
        for context, acss in utteranceIterator:
            self._say(context.utterance)
